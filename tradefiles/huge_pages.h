#pragma once

#include <cstddef>

namespace mardevin {

// Asks the system to back the large buffer [data, data + size) with huge pages where it
// can, before the buffer is first written: touching hundreds of megabytes of fresh memory
// costs far less in 2 MiB pages than in 4 KiB ones. A hint only; it never fails.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace mardevin
