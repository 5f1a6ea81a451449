#pragma once
// Paths and names inside one-line messages.

#include <string>
#include <string_view>

namespace mardevin {

// `text` fit for a one-line message: control characters (a path or a member name may hold a
// line break) become "?", so that no message is split or a second one forged.
inline std::string printable(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return line;
}

}  // namespace mardevin
