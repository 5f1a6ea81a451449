/*
 * Inflates the ARTLEV member on a reading thread while the worker takes growing views of it, as it
 * stands or decoded. The reader publishes each longer content through arrived() and its result at
 * the end of read(), and next() picks up whichever is there under the same mutex. The two
 * condition variables run in opposite directions: arrived_ wakes the worker, view_taken_ the
 * reader. Both take methods touch member_ without the lock, so wait_for_read() must come first.
 */
#include "tradefiles/arriving_text.h"

#include <utility>

#include "tradefiles/huge_pages.h"

namespace mardevin {
namespace {

// Deflate's back-references reach this far into what the inflater wrote last, so the
// reader still reads it: it is not given back while the read goes on.
constexpr std::size_t INFLATE_HISTORY = std::size_t{32} << 10;

}  // namespace

ArrivingText::ArrivingText(std::string zip_path, const ThreadStart& start)
    : zip_path_(std::move(zip_path)) {
  reader_ = try_start_thread([this] { read(); }, start);
  if (!reader_.joinable()) read();  // no second thread: read first, then show the whole
}

// A reader waiting in arrived() would never wake if the throttle stayed on, and the join would
// hang.
ArrivingText::~ArrivingText() {
  throttle(false);
  if (reader_.joinable()) reader_.join();
}

void ArrivingText::read() {
  MemberBytes member;
  std::exception_ptr failure;
  try {
    member = read_artlev_bytes_from_zip(
        zip_path_,
        {[this](std::string_view content, std::size_t final_size) { arrived(content, final_size); },
         [this](std::string content) { abandoned(std::move(content)); }});
  } catch (...) {
    // An exception that left the thread's function would end the program.
    failure = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    member_ = std::move(member);
    read_failure_ = failure;
    ended_ = true;
  }
  arrived_.notify_one();
}

void ArrivingText::arrived(std::string_view content, std::size_t final_size) {
  std::unique_lock lock(mutex_);
  content_ = content;
  final_size_ = final_size;
  arrived_.notify_one();
  // Waiting here holds up the inflating itself. With 8 MiB viewed, the reader goes on up to 40 MiB
  // of content.
  view_taken_.wait(lock,
                   [&] { return !throttled_ || content.size() <= viewed_size_ + READ_AHEAD; });
}

void ArrivingText::abandoned(std::string content) {
  std::lock_guard lock(mutex_);
  abandoned_ = std::move(content);
}

std::optional<ArrivingText::View> ArrivingText::next() {
  if (way_ == Way::whole || shown_complete_) return std::nullopt;
  std::string_view content;
  {
    std::unique_lock lock(mutex_);
    // Sizes are compared, so several arrivals between two calls merge into one view.
    arrived_.wait(lock, [&] { return ended_ || content_.size() > last_content_.size(); });
    if (ended_) {
      if (read_failure_ || !member_.observed) {
        way_ = Way::whole;  // the views, if any, were not of the result
        return std::nullopt;
      }
      content = member_.bytes;
      shown_complete_ = true;
    } else {
      content = content_;
      // Set before decoding, so that the reader can inflate further meanwhile.
      viewed_size_ = content.size();
    }
  }
  view_taken_.notify_one();
  last_content_ = content;
  if (way_ == Way::utf8) return View{content, shown_complete_};
  if (!decoder_->decode(content)) {
    give_up();  // an undefined byte, or no room: not this text
    return std::nullopt;
  }
  give_back_decoded(content);
  return View{decoder_->text(), shown_complete_};
}

bool ArrivingText::start_over_as_windows_1252() {
  if (way_ != Way::utf8 || last_content_.starts_with(UTF8_BYTE_ORDER_MARK)) {
    give_up();
    return false;
  }
  try {
    decoder_.emplace(expected_size());
  } catch (const std::exception&) {  // no room for a second text
    give_up();
    return false;
  }
  way_ = Way::windows_1252;
  // With nothing counted as seen, next() shows the content already there at once instead of
  // waiting for more.
  last_content_ = std::string_view();
  shown_complete_ = false;
  throttle(true);
  return true;
}

std::size_t ArrivingText::expected_size() const {
  if (way_ == Way::windows_1252) return decoder_->capacity();
  std::lock_guard lock(mutex_);
  return final_size_;
}

void ArrivingText::wait_for_read() {
  throttle(false);
  if (reader_.joinable()) reader_.join();
  if (read_failure_) std::rethrow_exception(read_failure_);
}

std::string ArrivingText::take_shown_text() {
  if (way_ == Way::utf8) return std::move(member_.bytes);
  member_.bytes = std::string();  // the undecoded content
  return std::move(*decoder_).take();
}

std::string ArrivingText::take_whole_text() {
  // Where bytes were given back, only the archive still holds them all.
  const bool read_again = given_back_ > 0;
  // Both buffers go before the whole text is made, so that they do not add to its memory.
  decoder_.reset();
  abandoned_ = std::string();
  if (!read_again) return decode_trade_text(std::move(member_.bytes));
  member_.bytes = std::string();
  return read_artlev_from_zip(zip_path_);
}

void ArrivingText::throttle(bool waits) {
  {
    // Without the lock, the change could fall between the reader's check and its sleep, and the
    // wake-up would be lost.
    std::lock_guard lock(mutex_);
    throttled_ = waits;
  }
  view_taken_.notify_one();
}

void ArrivingText::give_up() {
  way_ = Way::whole;
  throttle(false);
}

void ArrivingText::give_back_decoded(std::string_view content) {
  if (shown_complete_) {
    give_back_behind(content.data(), content.size(), given_back_);
  } else if (content.size() > INFLATE_HISTORY) {
    // Of 100 KiB of content, only the first 68 KiB are offered while the read goes on.
    give_back_behind(content.data(), content.size() - INFLATE_HISTORY, given_back_);
  }
}

}  // namespace mardevin
