#include "core/standard_streams.h"

#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace mardevin {
namespace {

constexpr int STANDARD_DESCRIPTORS = 3;  // input, output, error

#ifdef _WIN32
constexpr const char* NULL_DEVICE = "NUL";
#else
constexpr const char* NULL_DEVICE = "/dev/null";
#endif

bool is_closed(int descriptor) {
#ifdef _WIN32
  // A descriptor without a handle, or with the stand-in of a program started without a
  // console (-2), takes nothing the program writes.
  const intptr_t handle = _get_osfhandle(descriptor);
  return handle == -1 || handle == -2;
#else
  return fcntl(descriptor, F_GETFD) == -1 && errno == EBADF;
#endif
}

}  // namespace

void open_closed_standard_streams() {
  for (int descriptor = 0; descriptor < STANDARD_DESCRIPTORS; ++descriptor) {
    if (!is_closed(descriptor)) continue;
#ifdef _WIN32
    const int null_device = _open(NULL_DEVICE, _O_RDWR | _O_BINARY);
    if (null_device < 0) continue;
    if (null_device != descriptor) {
      _dup2(null_device, descriptor);
      _close(null_device);
    }
#else
    const int null_device = open(NULL_DEVICE, O_RDWR);
    if (null_device < 0) continue;
    if (null_device != descriptor) {
      dup2(null_device, descriptor);
      close(null_device);
    }
#endif
  }
}

}  // namespace mardevin
