#pragma once
// Hints to the system about large buffers: huge pages before a buffer is first written,
// pages given back behind a reader, and the back half faulted in ahead of its use. Every
// one is a hint only: it never fails and never changes a byte that is still wanted. Any
// thread may give hints about the memory it owns.

#include <cstddef>
#include <thread>

#include "base/threads.h"

namespace mardevin {

// Asks the system to back the large buffer [data, data + size) with huge pages where it
// can, before the buffer is first written: touching hundreds of megabytes of fresh memory
// costs far less in 2 MiB pages than in 4 KiB ones. A hint only; it never fails.
void advise_huge_pages(void* data, std::size_t size);

// Gives the memory of the whole pages inside [data, data + size) back to the system: a
// buffer that is being read once from front to back no longer holds what lies behind the
// reader. The bytes there are lost (they read as zeros, or anything); the memory stays
// usable and is freed with the buffer as usual. A hint only; it never fails.
void give_back_pages(void* data, std::size_t size);

// Gives back the pages of [data + given_back, data + read) once they make a whole step of
// some megabytes, and moves `given_back` on to `read`: for a buffer that is read once from
// front to back, by the thread that owns it.
void give_back_behind(const char* data, std::size_t read, std::size_t& given_back);

// Faults in the back half of a fresh buffer on a thread of its own while the caller fills
// the front half, and waits for it when destroyed. First touching fresh memory is slow on
// some systems (hundreds of MB/s where no huge pages are ready), so two cores halve the
// time. The pages are only mapped, never written, so the caller may write anywhere at any
// time. A hint only: where the system cannot do it, or `start` cannot start a thread,
// nothing happens and nothing is thrown.
class BackHalfPrefault {
 public:
  BackHalfPrefault(void* data, std::size_t size, const ThreadStart& start = start_thread);
  ~BackHalfPrefault();
  BackHalfPrefault(const BackHalfPrefault&) = delete;
  BackHalfPrefault& operator=(const BackHalfPrefault&) = delete;

 private:
  std::thread thread_;
};

}  // namespace mardevin
