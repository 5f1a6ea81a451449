#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: make_seeds.py OUTPUT_FOLDER.

One folder per target, one small file per seed. Seeds are built here rather than kept as
binary files, so that each one says what it covers.
"""

import io
import pathlib
import struct
import sys
import zipfile
import zlib

ARTLEV_LENGTH = 623
ICC_LENGTH = 130


def record(length, fields):
    """A fixed-width record: each (first position, text) placed, spaces elsewhere."""
    chars = [" "] * length
    for first, text in fields:
        for offset, char in enumerate(text):
            chars[first - 1 + offset] = char
    return "".join(chars)


ARTICLE = record(ARTLEV_LENGTH, [(1, "N"), (2, "A1"), (268, "Kraan \"chroom\" café"),
                                 (426, "0000000000000012"), (525, "G1"),
                                 (560, "0000000012345600"), (576, "0000000001")])
CONDITION = record(ICC_LENGTH, [(1, "G1"), (21, "A1"), (41, "Tape"), (91, "03500"),
                                (106, "000012345"), (115, "20250101")])


def decode_cut_seeds():
    article = ARTICLE.encode("utf-8")
    return {
        "empty": b"",
        "bom_only": b"\xef\xbb\xbf",
        "two_boms": b"\xef\xbb\xbf\xef\xbb\xbfA1",
        "bom_cut_short": b"\xef\xbb",
        "artlev_utf8": article + b"\r\n" + article + b"\n",
        "artlev_bom_cp1252": b"\xef\xbb\xbf" + ARTICLE.encode("cp1252"),
        "icc_records": (CONDITION + "\n\n" + CONDITION).encode("utf-8"),
        "icc_cp1252_ellipsis": CONDITION.replace("Tape", "Tape\u2026\u20ac").encode("cp1252"),
        "icc_latin1_nel": CONDITION.encode("latin-1") + b"\x81\x85" + b"G2   A2",
        "line_breaks": b"G1\x0bA\x0cB\x1cC\x1dD\x1eE\r\rF\n\rG\xc2\x85H\xe2\x80\xa8I\xe2\x80\xa9J",
        "whitespace": "\t\u00a0\u3000 A1 \u2000\u205f\n \u200bX\ufeff".encode("utf-8"),
        "wide_characters": ("\U0001f600" * 30 + "e\u0301" * 30).encode("utf-8"),
        "short_record": b"N" + b"A2".ljust(20) + b"\x00\x00",
        "utf16": "A1 G1".encode("utf-16"),
        "overlong_and_surrogate": b"\xc0\xaf\xe0\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80",
    }


def value_parser_seeds():
    texts = ["01000", "00125", "-00250", "0250-", "+0250", "-0000", "12 50", "1e5", "abc", "-",
             "0000012345678900", "12,50", "1.234,56", "1,234.56", "1.234", "1.234.567", "1,2,3",
             "12.", ",5", "-,5", ",", "-0,00", "12,50-", "1_000,5", "1,5E-2", "1.e400",
             "000012345", "EUR 12,50", "n.v.t.", "2,99999999999999999", "1,5e2", "1.000,5",
             "1.0e19", "1,5e300", "1.5e1_0", "-1.e-400", "9223372036854775808",
             "-9223372036854775808", "-9223372036854775848", "1" * 400, "0" * 30 + "7",
             "\u00a0 12,5\u3000", "\u00b912", "\uff11\uff12", ".5e-324",
             "2.4703282292062328e-324"]
    return {f"text_{i:02}": text.encode("utf-8") for i, text in enumerate(texts)}


def zip_bytes(members, compression=zipfile.ZIP_DEFLATED, force_zip64=False):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=compression) as archive:
        for name, content in members:
            if force_zip64:
                with archive.open(name, "w", force_zip64=True) as member:
                    member.write(content)
            else:
                archive.writestr(name, content)
    return buffer.getvalue()


def raw_deflate(data):
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def local_part(name, data, method, crc, size, local=None):
    """A local header and its data; `local` overrides the header's own values."""
    fields = {"name": name, "method": method, "crc": crc, "compressed": len(data), "size": size}
    fields.update(local or {})
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, fields["method"], 0, 0x21,
                       fields["crc"], fields["compressed"], fields["size"],
                       len(fields["name"]), 0) + fields["name"] + data


def raw_zip(entries):
    """An archive built byte by byte from dicts of name, data, method, crc, size and, where
    the local header says otherwise, local (its values) or offset (where the central
    directory places its local header instead of one of its own)."""
    body, offsets = b"", []
    for entry in entries:
        offsets.append(entry.get("offset", len(body)))
        if "offset" not in entry:
            body += local_part(entry["name"], entry["data"], entry["method"], entry["crc"],
                               entry["size"], entry.get("local"))
    directory = b""
    for entry, offset in zip(entries, offsets):
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, entry["method"],
                                 0, 0x21, entry["crc"], len(entry["data"]), entry["size"],
                                 len(entry["name"]), 0, 0, 0, 0, 0, offset) + entry["name"]
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                      len(directory), len(body), 0)
    return body + directory + end


def checked_archive_seeds():
    """Archives that only a reader believing no header reads right: deflate streams that
    run on, stop short or are followed by bytes; local headers against the central
    directory; entries that share bytes; sizes claimed far beyond the content."""
    records = b"".join(("%06d" % i).ljust(623, "x").encode() + b"\r\n" for i in range(50))
    first = records[:40 * 625]
    stream = raw_deflate(records)

    def deflated(data=stream, crc=zlib.crc32(records), size=len(records), **extra):
        return dict(name=b"ARTLEV.txt", data=data, method=8, crc=crc, size=size, **extra)

    cut = stream[:len(stream) // 2]
    cut_content = zlib.decompressobj(-15).decompress(cut)
    readme = dict(name=b"readme.txt", data=b"r" * 4000, method=0, crc=zlib.crc32(b"r" * 4000),
                  size=4000)
    inner = local_part(b"ARTLEV.txt", stream, 8, zlib.crc32(records), len(records))
    outer = dict(name=b"outer.bin", data=inner, method=0, crc=zlib.crc32(inner), size=len(inner))
    padded = raw_deflate(b"A1") + bytes(1 << 16)
    return {
        "runs_on_with_crc_of_claim": raw_zip([deflated(crc=zlib.crc32(first), size=len(first))]),
        "runs_on_with_crc_of_all": raw_zip([deflated(size=len(first))]),
        "wrong_crc": raw_zip([deflated(crc=zlib.crc32(records) ^ 1)]),
        "bytes_after_final_block": raw_zip([deflated(data=stream + b"XYZW")]),
        "stops_short": raw_zip([deflated(data=cut, crc=zlib.crc32(cut_content),
                                         size=len(cut_content))]),
        "local_crc": raw_zip([deflated(local={"crc": 1})]),
        "local_method": raw_zip([deflated(local={"method": 0})]),
        "local_sizes": raw_zip([deflated(local={"compressed": 5, "size": 7})]),
        "local_name": raw_zip([deflated(local={"name": b"ARTLEV.TXT"})]),
        "at_another_header": raw_zip([readme, deflated(offset=0)]),
        "inside_another_entry": raw_zip([outer, deflated(offset=30 + len(b"outer.bin"))]),
        "same_name_one_header": raw_zip([deflated(), deflated(offset=0)]),
        "same_name_apart": raw_zip([deflated(), readme, deflated(data=raw_deflate(b"B2"),
                                                                 crc=zlib.crc32(b"B2"), size=2)]),
        "consistent_huge_claim": raw_zip([deflated(data=padded, crc=zlib.crc32(b"A1"),
                                                   size=0xFFFFFFF0)]),
        "bytes_after_end_record": raw_zip([deflated()]) + b"tail",
    }


def zip64_deflated(name, content):
    """One deflated member whose sizes and offset all stand in ZIP64 extra fields, in the
    local header and in the central directory, with the ZIP64 end records."""
    data = raw_deflate(content)
    crc = zlib.crc32(content)
    name = name.encode()
    archive = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0, 0x21, crc, 0xFFFFFFFF,
                          0xFFFFFFFF, len(name), 20) + name
    archive += struct.pack("<HHQQ", 1, 16, len(content), len(data)) + data
    directory = len(archive)
    archive += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 8, 0, 0x21, crc,
                           0xFFFFFFFF, 0xFFFFFFFF, len(name), 28, 0, 0, 0, 0, 0xFFFFFFFF) + name
    archive += struct.pack("<HHQQQ", 1, 24, len(content), len(data), 0)
    directory_size = len(archive) - directory
    end64 = len(archive)
    archive += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, directory_size,
                           directory)
    archive += struct.pack("<IIQI", 0x07064B50, 0, end64, 1)
    archive += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                           0xFFFFFFFF, 0)
    return archive


def pab_archive_seeds():
    article = (ARTICLE + "\r\n").encode("cp1252")
    corrupt = bytearray(zip_bytes([("ARTLEV.txt", article * 3)], zipfile.ZIP_STORED))
    corrupt[40] ^= 0xFF  # inside the member's data: the CRC-32 no longer matches
    # Two bytes of content whose central directory entry claims 0xF0000000 bytes.
    huge = bytearray(zip_bytes([("ARTLEV.txt", b"A1")]))
    entry = huge.find(b"PK\x01\x02")
    huge[entry + 24:entry + 28] = (0xF0000000).to_bytes(4, "little")
    return {
        "root_deflated": zip_bytes([("ARTLEV.txt", article)]),
        "stored": zip_bytes([("ARTLEV.txt", article)], zipfile.ZIP_STORED),
        "bzip2": zip_bytes([("data/artlev.TXT", article)], zipfile.ZIP_BZIP2),
        "lzma": zip_bytes([("ARTLEV.TXT", article)], zipfile.ZIP_LZMA),
        "zip64": zip_bytes([("ARTLEV.txt", article)], force_zip64=True),
        "zip64_deflated_everywhere": zip64_deflated("ARTLEV.txt", article * 3),
        "folders": zip_bytes([("ARTLEV.txt/", b""), ("data\\ARTLEV.txt", article),
                              ("other/ARTLEV.txt", b"second")]),
        "prefixes": zip_bytes([("//server/ARTLEV.txt", b"network"), ("//?/UNC/s/x", b""),
                               ("C:ARTLEV.txt", article)]),
        "network": zip_bytes([("\\\\server\\share\\ARTLEV.txt", article)]),
        "non_ascii_drive": zip_bytes([("\u00e9:ARTLEV.txt", article)]),
        "not_found": zip_bytes([("ARTLEV.txt.bak", article), ("ARTLEV.csv", b"x"),
                                (" ARTLEV.txt", b"y")]),
        "empty_member": zip_bytes([("ARTLEV.txt", b"")]),
        "empty_archive": zip_bytes([]),
        "crc_mismatch": bytes(corrupt),
        "huge_declared_size": bytes(huge),
        "truncated": zip_bytes([("ARTLEV.txt", article)])[:-30],
        "not_an_archive": (CONDITION + "\n").encode("utf-8"),
        **checked_archive_seeds(),
    }


def json_text_seeds():
    return {
        "three_columns": b"\x03Kortinggroep|Artikelnummer|Omschrijving\nG1|A\\1|Tape \"x\"\n",
        "escapes": b"\x02a|b\n\x00\x01\x08\x1f|\x7f\"\\/\n",
        "utf8": "\x04k\u00e9y|\u20ac|\U0001f600|\u2028\nv|w|x|y".encode("utf-8"),
        "cp1252": b"\x02caf\xe9|\x80\n\x85|\x93",
        "no_columns": b"\x00a\nb\n",
        "blank_values": b"\x08\n|||||||\n \t | \xa0 |",
    }


# The operations of fuzz_sheet_xml: the kind in the low three bits, the style above them.
def sheet_text(data, style=0):
    return bytes([style << 3, len(data)]) + data


def sheet_number(value, style=0):
    return bytes([3 | style << 3]) + struct.pack("<d", value)


def sheet_integer(value, style=0):
    return bytes([4 | style << 3]) + struct.pack("<q", value)


def sheet_blank(style):
    return bytes([5 | style << 3])


SHEET_END_ROW = bytes([6])


def sheet_long_text(spread, piece, style=0):
    """A text of one piece repeated to 32,760 + spread UTF-16 units or just beyond (only
    the first of an input is long)."""
    return bytes([0xFF, style << 4 | spread, piece])


SHEET_PACKAGE = 0xF0  # from here on the whole package is written too


def sheet(columns, operations, width_seed=7, package=None):
    """Column count, width seed, package setting, operations. `package` is the ZIP64
    threshold choice (0: the normal one, 1: zero, 4: 1000) when the package is written."""
    setting = 0 if package is None else SHEET_PACKAGE + package
    return bytes([columns, width_seed, setting]) + b"".join(operations)


def sheet_xml_seeds():
    # Text bytes: ASCII is itself; 0x80..0x9F are escape and markup look-alikes
    # ("_x0041_", "_x005F_", ...), 0xA0..0xBF single code points (U+0080 ... U+FFFE, U+FFFF,
    # U+10000, U+1F527, U+10FFFF ...), 0xC0..0xFF with the next byte any code point.
    texts = [b"Tom & Jerry <b>bold</b> > \"double\" 'single'", b"=SUM(A1:A9)", b"_x0041_",
             b"a_x005F_b _X0041_ _x12_ _x", b"_x0041\x01", bytes(range(0x80, 0xA0)),
             bytes(range(0xA0, 0xC0)), b"\x00\x01\x07\x1f\x7f tab\t cr\r lf\n crlf\r\n",
             b" padded ", b"\n", b"\xc0\x00\xc0\x01\xe0\x00\xff\xff\xd3\x21", b""]
    numbers = [0.45999999999999996, 0.30000000000000004, 802.4639999999999, 5e-324,
               1.7976931348623157e308, -0.0, 1e22, 2.2250738585072014e-308, 0.1, -7.0,
               float("inf"), float("-inf"), float("nan")]
    integers = [-2**63, 2**63 - 1, 0, -1, 123456789012345678]
    # 32,767 units exactly, and one more: "x", "é" (0xA4, 2 bytes), U+1F527 (0xB3, 2 units).
    long_text_pieces = [(7, ord("x")), (8, ord("x")), (7, 0xA4), (8, 0xA4), (9, 0xB3), (3, 0x80)]
    seeds = {
        "empty": b"",
        "texts": sheet(13, [op for i, t in enumerate(texts)
                            for op in (sheet_text(t, i % 4), SHEET_END_ROW)], package=0),
        "numbers": sheet(4, [sheet_number(x, i % 4) for i, x in enumerate(numbers)]),
        "integers": sheet(5, [sheet_integer(n, 1) for n in integers]),
        "wide_row": sheet(40, [sheet_blank(i % 2) if i % 3 else sheet_text(b"x")
                               for i in range(42)]),
        "no_columns": sheet(0, [sheet_text(b"a"), SHEET_END_ROW, sheet_number(1.5)]),
        "refused_then_cells": sheet(2, [sheet_number(float("inf")), sheet_text(b"a"),
                                        sheet_number(float("nan"), 2), sheet_integer(3),
                                        sheet_text(b"beyond")]),
        "zip64_everywhere": sheet(3, [sheet_text(b"a&b"), sheet_number(2.5, 1), SHEET_END_ROW,
                                      sheet_integer(-4)], package=1),
        "zip64_from_1000": sheet(3, [op for r in range(60)
                                     for op in (sheet_text(b"row _x0041_ %d" % r),
                                                sheet_number(r / 7, 2), SHEET_END_ROW)],
                                 package=4),
        "empty_rows": sheet(2, [SHEET_END_ROW] * 30 + [sheet_blank(3)]),
    }
    for spread, piece in long_text_pieces:
        seeds["long_text_%d_%02x" % (spread, piece)] = sheet(
            2, [sheet_text(b"before"), sheet_long_text(spread, piece, 1), sheet_text(b"after")])
    return seeds


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_seeds.py OUTPUT_FOLDER")
    output = pathlib.Path(sys.argv[1])
    targets = {
        "fuzz_decode_cut": decode_cut_seeds(),
        "fuzz_value_parsers": value_parser_seeds(),
        "fuzz_pab_archive": pab_archive_seeds(),
        "fuzz_json_text": json_text_seeds(),
        "fuzz_sheet_xml": sheet_xml_seeds(),
    }
    for target, seeds in targets.items():
        folder = output / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, content in seeds.items():
            (folder / name).write_bytes(content)


if __name__ == "__main__":
    main()
