#include "xlsx/replacing_file.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/windows_error.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cwctype>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mardevin::xlsx {
namespace {

namespace fs = std::filesystem;

// The new file is "<target>.tmp-" plus this many random letters and digits.
constexpr std::string_view TEMPORARY_MARK = ".tmp-";
constexpr int TEMPORARY_SUFFIX_LENGTH = 6;
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
// The longest name in a folder that common file systems take: bytes on POSIX systems,
// UTF-16 units on Windows.
constexpr std::size_t MAX_NAME_LENGTH = 255;
// Symbolic links followed at most, as the kernel does, before giving up on a loop.
constexpr int MAX_LINK_DEPTH = 40;

// New files that remove_unfinished_files() can find at once; a further one is not listed.
constexpr int MAX_UNFINISHED_FILES = 8;
#ifdef _WIN32
// The longest listed path, in UTF-16 units; a longer one is not listed.
constexpr std::size_t MAX_LISTED_PATH = 32768;
// The longest path that programs not aware of long paths can open, with its final null.
constexpr std::size_t SHORT_PATH_LIMIT = MAX_PATH;
#endif

#ifndef _WIN32
// The new file while it is written: only its owner may read it.
constexpr mode_t PRIVATE_MODE = 0600;
// What a new file gets when no old one gives its mode; the umask takes its part away.
constexpr mode_t NEW_FILE_MODE = 0666;
// The signals that end a program and can be caught.
constexpr int INTERRUPT_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT,
                                     SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2};
#endif

// ---- The list of unfinished files ----
//
// Fixed slots that a signal handler reads without locks or allocation. A slot is claimed
// by a ReplacingFile (FREE -> FILLING), holds its path (LISTED), and is given back at
// commit or destruction (LISTED -> FREE). A remover takes a listed slot (LISTED ->
// REMOVING), removes the file and marks it REMOVED; only the owner frees it then.
enum SlotState : int { FREE, FILLING, LISTED, REMOVING, REMOVED };

struct UnfinishedFile {
  std::atomic<int> state{FREE};
#ifdef _WIN32
  wchar_t path[MAX_LISTED_PATH];
#else
  int folder = -1;                 // the descriptor that `name` is relative to
  char name[MAX_NAME_LENGTH + 1];  // empty for an unnamed file, which goes by itself
#endif
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");

UnfinishedFile unfinished_files[MAX_UNFINISHED_FILES];

// A free slot, claimed (FILLING), or -1 when all are taken.
int claim_slot() {
  for (int i = 0; i < MAX_UNFINISHED_FILES; ++i) {
    int expected = FREE;
    if (unfinished_files[i].state.compare_exchange_strong(expected, FILLING)) return i;
  }
  return -1;
}

#ifdef _WIN32
// Lists `path`; returns its slot, or -1 when it cannot be listed.
int list_unfinished(const fs::path& path) {
  const std::wstring& native = path.native();
  if (native.size() >= MAX_LISTED_PATH) return -1;
  const int index = claim_slot();
  if (index < 0) return -1;
  UnfinishedFile& slot = unfinished_files[index];
  native.copy(slot.path, native.size());
  slot.path[native.size()] = 0;
  slot.state.store(LISTED);
  return index;
}
#else
// Lists `name` in `folder` (an empty name for an unnamed file); returns its slot, or -1.
int list_unfinished(int folder, const std::string& name) {
  if (name.size() > MAX_NAME_LENGTH) return -1;
  const int index = claim_slot();
  if (index < 0) return -1;
  UnfinishedFile& slot = unfinished_files[index];
  slot.folder = folder;
  name.copy(slot.name, name.size());
  slot.name[name.size()] = 0;
  slot.state.store(LISTED);
  return index;
}
#endif

// Whether a remover has taken the slot, so that its file is gone or going.
bool was_removed(int index) { return index >= 0 && unfinished_files[index].state.load() != LISTED; }

// Gives the slot back; true when a remover had taken it first.
bool unlist_unfinished(int index) {
  if (index < 0) return false;
  std::atomic<int>& state = unfinished_files[index].state;
  int expected = LISTED;
  if (state.compare_exchange_strong(expected, FREE)) return false;
  // A remover on another thread has taken the slot: it is ours again once it is done.
  while (state.load() != REMOVED) std::this_thread::yield();
  state.store(FREE);
  return true;
}

// ---- Failures ----

fs::path path_from_utf8(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

[[noreturn]] void fail(int error) {
  throw std::runtime_error(std::generic_category().message(error != 0 ? error : EIO));
}

#ifdef _WIN32
[[noreturn]] void fail_windows(DWORD error) { throw std::runtime_error(windows_error_text(error)); }
#endif

// ---- The target and the new file ----

#ifdef _WIN32
// `path` made full: a drive (or share), a folder from its root and backslashes.
// ReplaceFileW fails on a bare or relative name, or one without a drive, with "The
// directory name is invalid." where the same file named in full is replaced.
fs::path full_windows_path(const fs::path& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) fail_windows(GetLastError());
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) fail_windows(GetLastError());
  full.resize(length);
  return fs::path(full);
}
#endif

// The file that `target` stands for: symbolic links followed to the end of their chain,
// so that the new file replaces what a link points to, not the link. On Windows the path
// is made full, which the system's file functions need.
fs::path resolve_links(fs::path path) {
#ifndef _WIN32
  for (int depth = 0; depth <= MAX_LINK_DEPTH; ++depth) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) fail(error.value());
    if (!fs::is_symlink(status)) return path;
    const fs::path link = fs::read_symlink(path, error);
    if (error) fail(error.value());
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  fail(ELOOP);
#else
  return full_windows_path(path);
#endif
}

// The name of a new file beside `target`, before its random suffix: the target's name,
// cut short where the whole would pass MAX_NAME_LENGTH (or, on Windows, turn a full path
// within MAX_PATH into a longer one), never inside a character.
fs::path::string_type temporary_stem(const fs::path& target) {
  fs::path::string_type name = target.filename().native();
  const std::size_t added = TEMPORARY_MARK.size() + TEMPORARY_SUFFIX_LENGTH;
  std::size_t room = MAX_NAME_LENGTH - added;
#ifdef _WIN32
  const std::size_t path_length = target.native().size();
  if (path_length < SHORT_PATH_LIMIT) {
    const std::size_t folder_length = path_length - name.size();
    const std::size_t path_room = SHORT_PATH_LIMIT - 1 - folder_length;
    if (path_room > added) room = std::min(room, path_room - added);
  }
#endif
  if (name.size() > room) {
    std::size_t cut = room;
#ifdef _WIN32
    while (cut > 0 && name[cut] >= 0xDC00 && name[cut] <= 0xDFFF) --cut;  // low surrogate
#else
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
#endif
    name.resize(cut);
  }
  for (const char c : TEMPORARY_MARK) name += static_cast<fs::path::value_type>(c);
  return name;
}

// A random suffix for a new file's name.
class TemporarySuffixes {
 public:
  TemporarySuffixes() : random_(std::random_device()()) {}
  fs::path::string_type next() {
    constexpr std::string_view LETTERS = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<std::size_t> pick(0, LETTERS.size() - 1);
    fs::path::string_type suffix;
    for (int i = 0; i < TEMPORARY_SUFFIX_LENGTH; ++i)
      suffix += static_cast<fs::path::value_type>(LETTERS[pick(random_)]);
    return suffix;
  }

 private:
  std::mt19937 random_;
};

#ifdef _WIN32
// Whether `target` names one of the devices that Windows keeps in every folder: CON, PRN,
// AUX, NUL, COM1 to COM9 and LPT1 to LPT9, in any letter case, with any extension and with
// trailing spaces.
bool is_reserved_device_name(const fs::path& target) {
  std::wstring stem = target.filename().native();
  stem = stem.substr(0, stem.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  for (wchar_t& c : stem) c = static_cast<wchar_t>(towupper(c));
  if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL") return true;
  return stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) &&
         stem[3] >= L'1' && stem[3] <= L'9';
}
#endif

#ifndef _WIN32
// The process's umask, read without changing it where Linux tells it.
mode_t current_umask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr)
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  // Reading the mask means setting it: a file that another thread creates meanwhile gets
  // the strictest mask, never a looser one.
  const mode_t mask = umask(077);
  umask(mask);
  return mask;
}

// Writes the entries of `folder` through to the disk, so that a completed rename outlives
// a power loss. A folder that may be written but not read cannot be opened for this; its
// entries reach the disk at the file system's own pace.
void sync_folder(int folder) {
  const int descriptor = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  const int synced = fsync(descriptor);
  const int error = errno;
  close(descriptor);
  // EINVAL: a file system that cannot sync a folder.
  if (synced != 0 && error != EINVAL) fail(error);
}

// The target's folder, for the names inside it. Only a path to it is asked for, so a folder
// that may be written but not read serves as well.
int open_folder(const fs::path& folder) {
#ifdef O_PATH
  constexpr int FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  constexpr int FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  const int descriptor = open(folder.empty() ? "." : folder.c_str(), FLAGS);
  if (descriptor < 0) fail(errno);
  return descriptor;
}

// A new file without a name in `folder`, open for writing with `mode`; -1 where the file
// system has none, or where /proc, through which it is given its name, is missing.
int create_unnamed_file(int folder, mode_t mode) {
#ifdef O_TMPFILE
  if (access("/proc/self/fd", X_OK) != 0) return -1;
  const int descriptor = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (descriptor >= 0) return descriptor;
  // EOPNOTSUPP: a file system without unnamed files; EISDIR or EINVAL: a kernel without.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return -1;
  fail(errno);
#else
  (void)folder;
  (void)mode;
  return -1;
#endif
}

std::FILE* open_stream(int descriptor) {
  std::FILE* file = fdopen(descriptor, "wb");
  if (file == nullptr) {
    const int error = errno;
    close(descriptor);
    fail(error);
  }
  return file;
}
#endif

#ifdef _WIN32
// A new file at `path`, created exclusively, marked to be deleted when it is closed and
// opened for binary writing; null with `exists` set when the name is taken. Other failures
// throw.
std::FILE* create_new_file(const fs::path& path, bool& exists) {
  exists = false;
  // Shared for deletion, so that remove_unfinished_files() can remove it while it is open.
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    if (exists) return nullptr;
    // A missing folder reads the same as on every other platform.
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) fail(ENOENT);
    fail_windows(error);
  }
  // Until commit() clears the mark, the system deletes the file when its last handle
  // closes, even when the program is ended from outside.
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    DeleteFileW(path.c_str());
    fail_windows(error);
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(handle);
    fail(EMFILE);
  }
  std::FILE* file = _fdopen(descriptor, "wb");
  if (file == nullptr) {
    const int error = errno;
    _close(descriptor);
    fail(error);
  }
  return file;
}
#else
// A new file `name` in `folder`, created exclusively with `mode`; -1 when the name is taken.
// Other failures throw.
int create_named_file(int folder, const std::string& name, mode_t mode) {
  const int descriptor =
      openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (descriptor < 0 && errno != EEXIST) fail(errno);
  return descriptor;
}
#endif

// ---- Interrupts ----

#ifdef _WIN32
BOOL WINAPI remove_on_console_event(DWORD) {
  remove_unfinished_files();
  return FALSE;  // the next handler, in the end the system's, ends the program
}
#else
void remove_and_end(int signal) {
  remove_unfinished_files();
  // SA_RESETHAND has restored the default action; the signal stays blocked until this
  // handler returns, and then ends the program as it would have without us.
  raise(signal);
}
#endif

}  // namespace

ReplacingFile::ReplacingFile(const std::string& target, NewFile new_file)
    : target_(resolve_links(path_from_utf8(target))) {
#ifdef _WIN32
  (void)new_file;  // named on Windows, deleted on close until committed
  if (is_reserved_device_name(path_from_utf8(target)) || is_reserved_device_name(target_)) {
    throw std::runtime_error(
        "The name is one that Windows keeps for a device (CON, PRN, AUX, NUL, COM1 to COM9, "
        "LPT1 to LPT9, with any extension), so it cannot be a workbook");
  }
  const DWORD attributes = GetFileAttributesW(target_.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
    fail_windows(ERROR_ACCESS_DENIED);  // what ReplaceFileW and MoveFileExW would say

  const fs::path::string_type stem = temporary_stem(target_);
  TemporarySuffixes suffixes;
  for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
    fs::path candidate = target_.parent_path() / fs::path(stem);
    candidate += suffixes.next();
    bool exists = false;
    if ((file_ = create_new_file(candidate, exists)) != nullptr) {
      temporary_ = candidate;
      listed_ = list_unfinished(temporary_);
      return;
    }
  }
  fail(EEXIST);
#else
  struct stat old_file;
  if (stat(target_.c_str(), &old_file) == 0) {
    if (S_ISDIR(old_file.st_mode)) fail(EISDIR);
    // A FIFO or a device would be swapped for a file of ours.
    if (!S_ISREG(old_file.st_mode)) throw std::runtime_error("Not a regular file");
    // Read-only for everyone, or for this process: root passes every permission check, so
    // the mode is looked at as well.
    if ((old_file.st_mode & 0222) == 0 ||
        (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES))
      fail(EACCES);
    replaces_ = true;
    old_mode_ = old_file.st_mode & 07777;
    old_owner_ = old_file.st_uid;
    old_group_ = old_file.st_gid;
  } else if (errno != ENOENT) {
    fail(errno);
  }
  target_name_ = target_.filename().native();
  if (target_name_.empty()) fail(ENOENT);
  const mode_t mode = replaces_ ? PRIVATE_MODE & old_mode_ : PRIVATE_MODE;

  // Names are taken relative to the folder, so that only the name's own length counts.
  folder_ = open_folder(target_.parent_path());
  try {
    if (new_file == NewFile::unnamed_where_possible) {
      const int descriptor = create_unnamed_file(folder_, mode);
      if (descriptor >= 0) {
        file_ = open_stream(descriptor);
        unnamed_ = true;
        listed_ = list_unfinished(folder_, "");  // so that a removal still ends the save
        return;
      }
    }
    const std::string stem = temporary_stem(target_);
    TemporarySuffixes suffixes;
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
      const std::string candidate = stem + suffixes.next();
      const int descriptor = create_named_file(folder_, candidate, mode);
      if (descriptor < 0) continue;
      temporary_ = candidate;
      listed_ = list_unfinished(folder_, temporary_);
      file_ = open_stream(descriptor);
      return;
    }
    fail(EEXIST);
  } catch (...) {
    remove_temporary();
    close(folder_);
    throw;
  }
#endif
}

ReplacingFile::~ReplacingFile() {
  if (file_ != nullptr) std::fclose(file_);
  remove_temporary();
#ifndef _WIN32
  close(folder_);
#endif
}

void ReplacingFile::remove_temporary() {
#ifdef _WIN32
  if (temporary_.empty()) return;
  std::error_code ignored;
  fs::remove(temporary_, ignored);
#else
  if (!temporary_.empty()) unlinkat(folder_, temporary_.c_str(), 0);
#endif
  forget_temporary();
}

void ReplacingFile::forget_temporary() {
  temporary_.clear();
  unlist_unfinished(listed_);
  listed_ = -1;
}

#ifndef _WIN32
void ReplacingFile::name_unnamed() {
  // Through /proc, which any process may use for its own files; linking the descriptor
  // itself (AT_EMPTY_PATH) needs a privilege.
  const std::string self = "/proc/self/fd/" + std::to_string(fileno(file_));
  const std::string stem = temporary_stem(target_);
  TemporarySuffixes suffixes;
  for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
    const std::string candidate = stem + suffixes.next();
    // Listed before it exists, so that no moment is left where it has a name unlisted.
    const int named = list_unfinished(folder_, candidate);
    if (unlist_unfinished(listed_)) {  // removed meanwhile: the save is to end
      listed_ = named;
      fail(ENOENT);
    }
    listed_ = named;
    if (linkat(AT_FDCWD, self.c_str(), folder_, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_ = candidate;
      unnamed_ = false;
      return;
    }
    if (errno != EEXIST) fail(errno);
    listed_ = list_unfinished(folder_, "");
    unlist_unfinished(named);
  }
  fail(EEXIST);
}
#endif

void ReplacingFile::commit() {
  // The program is ending and has removed the new file.
  if (was_removed(listed_)) fail(ENOENT);
  errno = 0;
  if (std::fflush(file_) != 0) fail(errno);
#ifdef _WIN32
  // On the disk before it takes the old file's place.
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_)));
  if (!FlushFileBuffers(handle)) fail_windows(GetLastError());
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
  // Only now may the file outlive its handle.
  FILE_DISPOSITION_INFO disposition{FALSE};
  if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
    fail_windows(GetLastError());
#else
  const int descriptor = fileno(file_);
  if (replaces_) {
    // Root keeps the owner of someone else's workbook; anyone else keeps at least its group
    // where they belong to it.
    if (fchown(descriptor, old_owner_, old_group_) != 0 &&
        (errno != EPERM ||
         (fchown(descriptor, static_cast<uid_t>(-1), old_group_) != 0 && errno != EPERM)))
      fail(errno);
  }
  // After fchown, which may clear the set-user-ID and set-group-ID bits.
  if (fchmod(descriptor, replaces_ ? old_mode_ : NEW_FILE_MODE & ~current_umask()) != 0)
    fail(errno);
  if (fsync(descriptor) != 0) fail(errno);
  if (unnamed_) name_unnamed();  // complete and on the disk: only now has it a name
#endif
  errno = 0;
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) fail(errno);

#ifdef _WIN32
  const BOOL moved = replaces ? ReplaceFileW(target_.c_str(), temporary_.c_str(), nullptr,
                                             REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                              : MoveFileExW(temporary_.c_str(), target_.c_str(),
                                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!moved) fail_windows(GetLastError());
#else
  if (renameat(folder_, temporary_.c_str(), folder_, target_name_.c_str()) != 0) fail(errno);
#endif
  forget_temporary();  // it is the target now
#ifndef _WIN32
  sync_folder(folder_);
#endif
}

void remove_unfinished_files() {
  for (UnfinishedFile& slot : unfinished_files) {
    int expected = LISTED;
    if (!slot.state.compare_exchange_strong(expected, REMOVING)) continue;
#ifdef _WIN32
    DeleteFileW(slot.path);
#else
    if (slot.name[0] != 0) unlinkat(slot.folder, slot.name, 0);
#endif
    slot.state.store(REMOVED);
  }
}

void remove_unfinished_files_on_interrupt() {
#ifdef _WIN32
  SetConsoleCtrlHandler(remove_on_console_event, TRUE);
#else
  for (const int signal : INTERRUPT_SIGNALS) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        current.sa_handler != SIG_DFL)
      continue;
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    sigemptyset(&action.sa_mask);
    for (const int other : INTERRUPT_SIGNALS) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
#endif
}

}  // namespace mardevin::xlsx
