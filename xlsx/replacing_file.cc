#include "xlsx/replacing_file.h"

#include <cerrno>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mardevin::xlsx {
namespace {

namespace fs = std::filesystem;

// The new file is "<target>.tmp-" plus this many random letters and digits.
constexpr int TEMPORARY_SUFFIX_LENGTH = 6;
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
// Symbolic links followed at most, as the kernel does, before giving up on a loop.
constexpr int MAX_LINK_DEPTH = 40;

fs::path path_from_utf8(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

[[noreturn]] void fail(int error) {
  throw std::runtime_error(std::generic_category().message(error != 0 ? error : EIO));
}

#ifdef _WIN32
// The system's own text for a Windows error, as one line of UTF-8.
[[noreturn]] void fail_windows(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0) {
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
  for (char& c : message) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  if (message.empty()) message = "Windows error " + std::to_string(error);
  throw std::runtime_error(message);
}
#endif

// The file that `target` stands for: symbolic links followed to the end of their chain,
// so that the new file replaces what a link points to, not the link. Windows keeps the
// path as it is.
fs::path resolve_links(fs::path path) {
#ifndef _WIN32
  for (int depth = 0; depth < MAX_LINK_DEPTH; ++depth) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) break;
    const fs::path link = fs::read_symlink(path, error);
    if (error) break;
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
#endif
  return path;
}

// A new file at `path`, created exclusively and opened for binary writing; null with
// `error` set when it cannot be created.
std::FILE* create_new_file(const fs::path& path, int& error) {
#ifdef _WIN32
  int descriptor = -1;
  error = _wsopen_s(&descriptor, path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                    _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (error != 0) return nullptr;
  std::FILE* file = _fdopen(descriptor, "wb");
  if (file == nullptr) {
    error = errno;
    _close(descriptor);
  }
#else
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    error = errno;
    return nullptr;
  }
  std::FILE* file = fdopen(descriptor, "wb");
  if (file == nullptr) {
    error = errno;
    close(descriptor);
  }
#endif
  return file;
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& target)
    : target_(resolve_links(path_from_utf8(target))) {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> pick(0, 35);
  int error = EEXIST;
  for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS && error == EEXIST; ++attempt) {
    fs::path candidate = target_;
    std::string suffix = ".tmp-";
    for (int i = 0; i < TEMPORARY_SUFFIX_LENGTH; ++i)
      suffix += "0123456789abcdefghijklmnopqrstuvwxyz"[pick(random)];
    candidate += suffix;
    if ((file_ = create_new_file(candidate, error)) != nullptr) {
      temporary_ = candidate;
      return;
    }
  }
  fail(error);
}

ReplacingFile::~ReplacingFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (temporary_.empty()) return;
  std::error_code ignored;
  fs::remove(temporary_, ignored);
}

void ReplacingFile::commit() {
#ifndef _WIN32
  // The old file's permission bits carry over to the new one.
  struct stat old_file;
  if (stat(target_.c_str(), &old_file) == 0 && S_ISREG(old_file.st_mode) &&
      fchmod(fileno(file_), old_file.st_mode & 07777) != 0)
    fail(errno);
#endif
  errno = 0;
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) fail(errno);

#ifdef _WIN32
  // ReplaceFileW keeps the old file's attributes, access rights and creation time; it
  // fails, leaving the old file as it was, where another program holds it open.
  const DWORD attributes = GetFileAttributesW(target_.c_str());
  const bool replaces =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (replaces) {
    // A file that another program holds open (Excel does) fails here, with the system's
    // sharing violation: ReplaceFileW may leave a file of its own behind (Wine's does)
    // when it cannot move the old file aside.
    const HANDLE held =
        CreateFileW(target_.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) fail_windows(GetLastError());
    CloseHandle(held);
  }
  const BOOL moved = replaces ? ReplaceFileW(target_.c_str(), temporary_.c_str(), nullptr,
                                             REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                              : MoveFileExW(temporary_.c_str(), target_.c_str(),
                                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!moved) fail_windows(GetLastError());
#else
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno);
#endif
  temporary_.clear();
}

}  // namespace mardevin::xlsx
