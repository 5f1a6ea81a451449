/*
 * Starts threads, either passing on the system's refusal or absorbing it.
 */
#include "base/threads.h"

#include <system_error>
#include <utility>

namespace mardevin {

std::thread start_thread(std::function<void()> work) { return std::thread(std::move(work)); }

std::thread try_start_thread(const std::function<void()>& work, const ThreadStart& start) {
  try {
    // Passes a copy, so the caller can still run `work` after a refusal.
    return start(work);
  } catch (const std::system_error&) {
    return std::thread();
  }
}

}  // namespace mardevin
