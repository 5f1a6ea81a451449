#include "core/json_objects.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "core/json_text.h"
#include "tradefiles/bytes.h"

namespace mardevin {
namespace {

// The room of each joint; a longer one (a very long key) is copied by its length.
constexpr std::size_t JOINT_BLOCK = 64;
// The most bytes a character takes once escaped ("\u001f").
constexpr std::size_t MAX_ESCAPE_BYTES = 6;

const char HEX_DIGITS[] = "0123456789abcdef";

// A high bit in each byte of `word` below `limit` (at most 0x80), and maybe in bytes after
// such a byte: enough to tell whether there is one.
std::uint64_t bytes_below(std::uint64_t word, std::uint64_t limit) {
  return (word - limit * EVERY_BYTE_ONE) & ~word & EVERY_BYTE_HIGH_BIT;
}

// Whether any of the eight bytes of `word` is below 0x20, '"' or '\'.
bool word_needs_escape(std::uint64_t word) {
  const std::uint64_t quotes = word ^ ('"' * EVERY_BYTE_ONE);
  const std::uint64_t backslashes = word ^ ('\\' * EVERY_BYTE_ONE);
  return (bytes_below(word, 0x20) | bytes_below(quotes, 1) | bytes_below(backslashes, 1)) != 0;
}

bool byte_needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

bool needs_escape(std::string_view value) {
  std::size_t i = 0;
  for (; i + WORD <= value.size(); i += WORD) {
    std::uint64_t word;
    std::memcpy(&word, value.data() + i, WORD);
    if (word_needs_escape(word)) return true;
  }
  for (; i < value.size(); ++i) {
    if (byte_needs_escape(static_cast<unsigned char>(value[i]))) return true;
  }
  return false;
}

// Writes `value` escaped at `p`; returns the end.
char* put_escaped(char* p, std::string_view value) {
  for (const char byte : value) {
    const auto c = static_cast<unsigned char>(byte);
    if (!byte_needs_escape(c)) {
      *p++ = byte;
      continue;
    }
    *p++ = '\\';
    switch (c) {
      case '"': *p++ = '"'; break;
      case '\\': *p++ = '\\'; break;
      case '\b': *p++ = 'b'; break;
      case '\f': *p++ = 'f'; break;
      case '\n': *p++ = 'n'; break;
      case '\r': *p++ = 'r'; break;
      case '\t': *p++ = 't'; break;
      default:
        std::memcpy(p, "u00", 3);
        p[3] = HEX_DIGITS[c >> 4];
        p[4] = HEX_DIGITS[c & 0xF];
        p += 5;
    }
  }
  return p;
}

}  // namespace

JsonObjects::JsonObjects(const TextTable& table) : table_(table) {
  if (table.column_count() == 0) {
    throw std::invalid_argument("JsonObjects: a table without columns");
  }
  for (std::size_t column = 0; column < table.column_count(); ++column) {
    std::string joint = column == 0 ? "  {\n    " : "\",\n    ";
    append_json_string(joint, table.headers()[column]);
    joint += ": \"";
    joints_.push_back(std::move(joint));
  }
  joints_.push_back("\"\n  }");
  joint_blocks_.resize(joints_.size() * JOINT_BLOCK);
  for (std::size_t i = 0; i < joints_.size(); ++i) {
    std::memcpy(joint_blocks_.data() + i * JOINT_BLOCK, joints_[i].data(),
                std::min(joints_[i].size(), JOINT_BLOCK));
    fixed_bytes_ += joints_[i].size();
  }
  ++fixed_bytes_;  // the comma after the object
}

void JsonObjects::append(std::string& out, std::size_t first, std::size_t end) const {
  if (first > end || end > table_.row_count()) throw std::out_of_range("JsonObjects: no such rows");
  const std::size_t columns = table_.column_count();
  std::vector<std::string_view> values;
  std::vector<char> scratch;
  for (std::size_t row = first; row < end; ++row) {
    table_.cut_row(row, values);
    // Room for the row with every value escaped at its longest, and for a whole block
    // copied at the last joint.
    std::size_t room = fixed_bytes_ + JOINT_BLOCK + 1;
    for (std::string_view value : values) room += value.size() * MAX_ESCAPE_BYTES;
    if (scratch.size() < room) scratch.resize(room);
    char* p = scratch.data();
    if (row > first) *p++ = '\n';
    const auto put_joint = [&](std::size_t index) {
      const std::size_t length = joints_[index].size();
      if (length <= JOINT_BLOCK) {
        std::memcpy(p, joint_blocks_.data() + index * JOINT_BLOCK, JOINT_BLOCK);
      } else {
        std::memcpy(p, joints_[index].data(), length);
      }
      p += length;
    };
    for (std::size_t column = 0; column < columns; ++column) {
      put_joint(column);
      const std::string_view value = values[column];
      if (needs_escape(value)) {
        p = put_escaped(p, value);
      } else if (!value.empty()) {  // an empty value may have no data pointer at all
        std::memcpy(p, value.data(), value.size());
        p += value.size();
      }
    }
    put_joint(columns);
    if (row + 1 < table_.row_count()) *p++ = ',';
    out.append(scratch.data(), static_cast<std::size_t>(p - scratch.data()));
  }
}

}  // namespace mardevin
