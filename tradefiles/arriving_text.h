#pragma once
// ArrivingText owns the ARTLEV text of one export while it arrives: the buffer that the
// archive's member is inflated into, the thread that reads it, the decoding as it arrives
// and the pages that are given back once decoded. Its views let the caller cut, match and
// write the text before the read has ended.
//
// The text is made one way at a time (Way): first on the bet that the bytes are UTF-8, so
// that they are the text itself; where the caller finds that they are not, once more from
// the first byte, decoded as Windows-1252; and where neither holds, or the member was read
// another way than into the buffer shown, whole at the end, as read_artlev_from_zip gives
// it. Whichever way, the final text is exactly that of read_artlev_from_zip.
//
// Threads: the reading thread is the object's own and has ended when the destructor
// returns; where none can start, the constructor reads the member itself. One other thread
// (the export's worker) calls every member. While it decodes as Windows-1252, the reading
// thread waits whenever it is READ_AHEAD bytes ahead of the last view, so that the
// undecoded content never lies in memory whole.
//
// Views: a view is all the text so far, in the same place at every look of one way. It
// stays valid until start_over_as_windows_1252 or take_whole_text is called, or the object
// is destroyed, and whatever was made from the views must be gone by then; take_shown_text
// moves the text out in place, so the views then stay valid in the string it returns. The
// bytes behind a Windows-1252 view are given back to the system as they are decoded, and
// are read again from the archive where the text must be made whole after that.
//
// Failures: next() never throws; the read's failure (the archive's or the file system's
// one line, as read_artlev_from_zip throws it) comes from wait_for_read(). Decoding never
// fails; take_whole_text throws what a second read of the archive throws.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/threads.h"
#include "tradefiles/decode.h"
#include "tradefiles/readers.h"

namespace mardevin {

class ArrivingText {
 public:
  enum class Way {
    utf8,          // the bytes are the text (decoding leaves UTF-8 unchanged)
    windows_1252,  // the bytes decoded as Windows-1252 from the first one on
    whole,         // nothing more is shown: the text is made whole at the end
  };

  struct View {
    std::string_view text;  // all the text so far
    bool complete = false;  // the read has ended and this is all of it
  };

  // Starts reading the ARTLEV member of the archive at `zip_path` with `start`.
  explicit ArrivingText(std::string zip_path, const ThreadStart& start = start_thread);
  // Lets the reading thread go on without waiting and joins it.
  ~ArrivingText();
  ArrivingText(const ArrivingText&) = delete;
  ArrivingText& operator=(const ArrivingText&) = delete;

  // Waits for more of the text and shows all of it so far; once the read has ended, the
  // complete text, once. Nothing once there is no more to show: the read failed, it ended
  // without its views holding (the member was read another way), or the way is whole.
  std::optional<View> next();

  // The text shown so far cannot be cut as UTF-8: shows it again from its first byte,
  // decoded as Windows-1252. False where that cannot be, and the way is whole: the text
  // begins with a byte order mark (decoding may still find it UTF-8), it is decoded
  // already, or there is no memory for the decoded text.
  bool start_over_as_windows_1252();

  Way way() const { return way_; }
  // The most the text of this way can grow to, as the archive claims it; after a view.
  std::size_t expected_size() const;

  // Waits for the read to end, and rethrows its failure.
  void wait_for_read();

  // After a complete view: its text, moved out in place (the same data pointer).
  std::string take_shown_text();
  // Otherwise, after wait_for_read(): the whole text as read_artlev_from_zip gives it,
  // decoded now, or read from the archive again where bytes of it were given back.
  std::string take_whole_text();

 private:
  // How far the reading thread may run ahead of the last view while it waits for views.
  static constexpr std::size_t READ_AHEAD = std::size_t{32} << 20;

  void read();  // the reading thread
  void arrived(std::string_view content, std::size_t final_size);
  void abandoned(std::string content);
  void throttle(bool waits);
  void give_up();
  void give_back_decoded(std::string_view content);

  const std::string zip_path_;

  // Shared with the reading thread.
  mutable std::mutex mutex_;
  std::condition_variable arrived_;     // more content, or the end of the read
  std::condition_variable view_taken_;  // a view was taken, or the reader need not wait
  std::string_view content_;            // the content so far, in the reader's buffer
  std::size_t final_size_ = 0;
  std::size_t viewed_size_ = 0;  // the content of the last view
  bool throttled_ = false;
  bool ended_ = false;
  MemberBytes member_;               // the read's result, once ended
  std::exception_ptr read_failure_;  // or its failure
  std::string abandoned_;  // a buffer that was shown but is not the result: views stay valid

  // The worker's own.
  Way way_ = Way::utf8;
  std::string_view last_content_;  // the content behind the last view
  bool shown_complete_ = false;
  std::optional<Windows1252Decoder> decoder_;
  std::size_t given_back_ = 0;  // the content before this has been given back

  std::thread reader_;
};

}  // namespace mardevin
