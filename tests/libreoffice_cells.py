#!/usr/bin/python3
"""Reads workbooks through LibreOffice and prints what it sees, one JSON object a line:
libreoffice_cells.py WORKBOOK...

Text exports (CSV, ODS) round numbers to 15 significant digits, so the cells are read
through LibreOffice's own API instead, numbers as the exact hex form of their double.

For each workbook, numbered from 0 in the order given:
  {"file": 0, "sheet": "ARTLEV_ICC", "rows": 3, "columns": 13}
or, when LibreOffice cannot load it, only
  {"file": 0, "error": "LibreOffice could not load the workbook"}
then, for every cell of the first sheet's used area, row by row (row and column from 0):
  {"file": 0, "row": 1, "column": 5, "type": "VALUE", "value": "0x1.8p+3", "format": "0"}
  {"file": 0, "row": 1, "column": 0, "type": "TEXT", "text": "A100", "format": "General"}
  {"file": 0, "row": 1, "column": 1, "type": "EMPTY", "format": "General"}
"format" is the cell's number format code as LibreOffice holds it.

One soffice serves all workbooks: it runs headless with a fresh user profile of its own,
in a process group of its own, and is ended on every way out (a watchdog kills it and
this script when the whole run takes too long). Needs Debian's python3-uno, hence
/usr/bin/python3. Exit status 0 when every workbook was tried, else 1 with the reason on
stderr.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SOFFICE = "soffice"
CONNECT_SECONDS = 60
RUN_SECONDS = 180
EXIT_SECONDS = 20
# The environment of a sanitized test binary must not reach LibreOffice.
DROPPED_ENVIRONMENT = ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")


def fail(message):
    sys.stderr.write("libreoffice_cells.py: " + message + "\n")
    sys.exit(1)


class Office:
    """A headless soffice and the UNO connection to it."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="mardevin-lo-profile-")
        self.pipe = "mardevin_lo_%d" % os.getpid()
        self.process = None
        self.desktop = None

    def start(self):
        environment = {k: v for k, v in os.environ.items() if k not in DROPPED_ENVIRONMENT}
        # Format codes and "General" as the English locale names them.
        environment["LC_ALL"] = "C.UTF-8"
        environment["LANG"] = "C.UTF-8"
        try:
            self.process = subprocess.Popen(
                [SOFFICE, "--headless", "--invisible", "--norestore", "--nologo",
                 "--nodefault", "--nolockcheck",
                 "-env:UserInstallation=file://" + self.profile,
                 "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % self.pipe],
                env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                start_new_session=True)
        except OSError as error:
            fail("cannot start %s: %s (install libreoffice-calc-nogui)" % (SOFFICE, error))

    def connect(self):
        try:
            import uno
            from com.sun.star.connection import NoConnectException
        except ImportError as error:
            fail("cannot import uno with %s: %s (install python3-uno)" % (sys.executable, error))
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.monotonic() + CONNECT_SECONDS
        while True:
            try:
                context = resolver.resolve(
                    "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % self.pipe)
                break
            except NoConnectException:
                if self.process.poll() is not None:
                    fail("soffice ended with status %d before accepting a connection"
                         % self.process.returncode)
                if time.monotonic() > deadline:
                    fail("soffice accepted no connection within %d s" % CONNECT_SECONDS)
                time.sleep(0.25)
        self.desktop = context.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.Desktop", context)

    def stop(self):
        """Asks soffice to quit, then kills whatever of its process group is left."""
        if self.desktop is not None:
            try:
                self.desktop.terminate()
            except Exception:  # the connection drops while soffice quits
                pass
            self.desktop = None
            try:
                self.process.wait(EXIT_SECONDS)
            except subprocess.TimeoutExpired:
                sys.stderr.write("libreoffice_cells.py: soffice did not quit, killing it\n")
        self.kill()
        shutil.rmtree(self.profile, ignore_errors=True)

    def kill(self):
        if self.process is None:
            return
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()


def property_value(name, value):
    import uno
    prop = uno.createUnoStruct("com.sun.star.beans.PropertyValue")
    prop.Name = name
    prop.Value = value
    return prop


def describe(index, document):
    """The JSON lines of one loaded workbook."""
    sheet = document.Sheets.getByIndex(0)
    cursor = sheet.createCursor()
    cursor.gotoEndOfUsedArea(False)
    end = cursor.getRangeAddress()
    rows, columns = end.EndRow + 1, end.EndColumn + 1
    formats = document.NumberFormats
    lines = [{"file": index, "sheet": sheet.Name, "rows": rows, "columns": columns}]
    for row in range(rows):
        for column in range(columns):
            cell = sheet.getCellByPosition(column, row)
            kind = cell.getType().value
            line = {"file": index, "row": row, "column": column, "type": kind,
                    "format": formats.getByKey(cell.NumberFormat).FormatString}
            if kind == "VALUE":
                line["value"] = float.hex(cell.getValue())
            elif kind == "TEXT":
                line["text"] = cell.getString()
            elif kind == "FORMULA":
                line["formula"] = cell.getFormula()
            lines.append(line)
    return lines


def read_workbooks(office, paths):
    import uno
    output = []
    for index, path in enumerate(paths):
        url = uno.systemPathToFileUrl(os.path.abspath(path))
        document = office.desktop.loadComponentFromURL(
            url, "_blank", 0,
            (property_value("Hidden", True), property_value("ReadOnly", True),
             property_value("FilterName", "Calc MS Excel 2007 XML")))
        if document is None:
            output.append({"file": index, "error": "LibreOffice could not load the workbook"})
            continue
        try:
            output.extend(describe(index, document))
        finally:
            document.close(True)
    return output


def main():
    if len(sys.argv) < 2:
        fail("usage: libreoffice_cells.py WORKBOOK...")
    office = Office()

    def on_timeout():
        sys.stderr.write("libreoffice_cells.py: no result within %d s\n" % RUN_SECONDS)
        office.kill()
        shutil.rmtree(office.profile, ignore_errors=True)
        os._exit(1)

    watchdog = threading.Timer(RUN_SECONDS, on_timeout)
    watchdog.daemon = True
    watchdog.start()
    # A terminating signal takes the normal way out, which stops soffice.
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda *_: sys.exit(1))
    try:
        office.start()
        office.connect()
        lines = read_workbooks(office, sys.argv[1:])
    finally:
        office.stop()
        watchdog.cancel()
    for line in lines:
        print(json.dumps(line))


if __name__ == "__main__":
    main()
