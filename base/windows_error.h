#pragma once
// The system's own text for a Windows error code, for the one-line messages that the user
// reads. Windows only; any thread may call it.

#include <string>

namespace mardevin {

// The text that FormatMessageW gives for `error` (a DWORD, as GetLastError returns it), in
// UTF-8 and on one line: its line breaks become spaces, trailing ones are dropped, any
// other control character becomes "?". "Windows error {code}" where the system has none.
std::string windows_error_text(unsigned long error);

}  // namespace mardevin
