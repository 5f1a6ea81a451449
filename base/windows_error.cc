/*
 * Fetches the system's UTF-16 message for an error code, converts it to UTF-8 and then tidies it,
 * so the cleanup works on bytes.
 */
#include "base/windows_error.h"

#include <windows.h>

namespace mardevin {

std::string windows_error_text(unsigned long error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0) {
    // The first call only measures. Passing an explicit length keeps a terminating zero out of the
    // count.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    message.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), size, nullptr,
                        nullptr);
  }
  LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  // Line breaks must be replaced first, or the control character test would turn them into "?".
  for (char& c : message) {
    if (c == '\r' || c == '\n') c = ' ';
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  if (message.empty()) message = "Windows error " + std::to_string(error);
  return message;
}

}  // namespace mardevin
