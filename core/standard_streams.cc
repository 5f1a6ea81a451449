#include "core/standard_streams.h"

#include <cerrno>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace mardevin {

#ifdef _WIN32
void open_closed_standard_streams() {
  // Nothing to do: the C runtime keeps descriptors 0 to 2 for the standard streams even
  // where the program has none (started detached, or a window program). They hold no
  // handle (-2) but stay taken, so no file of ours can be given one of them.
}
#else
void open_closed_standard_streams() {
  constexpr int STANDARD_DESCRIPTORS = 3;  // input, output, error
  for (int descriptor = 0; descriptor < STANDARD_DESCRIPTORS; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as those below it are open by now.
    const int null_device = open("/dev/null", O_RDWR);
    if (null_device < 0) continue;
    if (null_device != descriptor) {
      dup2(null_device, descriptor);
      close(null_device);
    }
  }
}
#endif

}  // namespace mardevin
