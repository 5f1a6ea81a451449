// The JSON viewer of test mode on a large generated ARTLEV table, as the user meets it:
//
//   json_viewer_bench [rows]     (default 1000000; Qt's offscreen platform unless
//                                 QT_QPA_PLATFORM names another)
//
// Opens the viewer on the table and reports: the time until its first paint has finished
// and the memory it added by then; the slowest and the mean of some page-downs right after
// it, each painted; the time to scroll to the last line and paint it, and
// the memory held once there; the slowest and the mean of a series of jumps of the vertical
// bar across the text and of page-downs, each painted; and the time and peak extra memory
// of Ctrl+A followed by Ctrl+C; and the time of Ctrl+End in a fresh viewer, then of typing a
// letter there. A small viewer is opened and closed first, so that fonts and styles are
// loaded as they are in the running program.

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/json_viewer.h"
#include "bench/paint_counter.h"
#include "bench/platform.h"
#include "bench/trade_file_generator.h"
#include "core/json_text.h"
#include "tradefiles/layouts.h"

namespace {

using mardevin::bench::PaintCounter;

constexpr std::size_t DEFAULT_ROWS = 1'000'000;
constexpr int JUMPS = 200;
constexpr int PAGE_DOWNS = 200;
constexpr int EARLY_PAGE_DOWNS = 20;
constexpr qint64 GIVE_UP_MS = 120'000;

double megabytes(double bytes) { return bytes / 1e6; }

void wait_for_paint(const PaintCounter& counter, int before) {
  mardevin::bench::wait_for_paint(counter, before, GIVE_UP_MS);
}

void send_key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(widget, &release);
}

// Presses Page Down `count` times, each time until the view has painted, and prints the
// slowest and the mean time under `label`.
void page_down(QWidget* view, const PaintCounter& paints, int count, const char* label) {
  QElapsedTimer timer;
  double slowest_ms = 0, total_ms = 0;
  for (int page = 0; page < count; ++page) {
    const int before = paints.paints();
    timer.start();
    send_key(view, Qt::Key_PageDown, Qt::NoModifier);
    wait_for_paint(paints, before);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    slowest_ms = std::max(slowest_ms, ms);
    total_ms += ms;
  }
  std::printf("%-20s %10.2f ms slowest, %.2f ms mean of %d\n", label, slowest_ms, total_ms / count,
              count);
}

// Whether the last line is drawn in the view.
bool shows_last_line(const QAbstractItemView& view) {
  const QAbstractItemModel& lines = *view.model();
  const QRect last = view.visualRect(lines.index(lines.rowCount() - 1, 0));
  return last.isValid() && view.viewport()->rect().contains(last.bottomLeft());
}

void run(std::size_t rows) {
  QElapsedTimer timer;
  timer.start();
  const auto table = std::make_shared<const mardevin::TextTable>(
      mardevin::parse_artlev_fixed_width(mardevin::bench::generate_artlev_text(rows)));
  std::printf("table                %10zu rows, %zu lines, made in %.1f s\n", table->row_count(),
              mardevin::JsonLines(*table).line_count(), double(timer.elapsed()) / 1e3);

  {
    const auto small = std::make_shared<const mardevin::TextTable>(
        mardevin::parse_artlev_fixed_width(mardevin::bench::generate_artlev_text(10)));
    std::unique_ptr<QWidget> warm_up(
        mardevin::open_json_viewer(nullptr, QStringLiteral("Warm-up"), small, 0));
    warm_up->setAttribute(Qt::WA_DeleteOnClose, false);
    QCoreApplication::processEvents();
  }
  QCoreApplication::processEvents();

  const double before_open = mardevin::bench::resident_memory_bytes();
  timer.restart();
  std::unique_ptr<QWidget> viewer(
      mardevin::open_json_viewer(nullptr, QStringLiteral("ARTLEV Array JSON"), table));
  viewer->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* view = viewer->findChild<QAbstractItemView*>(QStringLiteral("text_widget"));
  if (view == nullptr) throw std::runtime_error("the viewer shows no list of lines");
  const PaintCounter paints(view->viewport());
  wait_for_paint(paints, 0);
  const double first_screen_ms = double(timer.nsecsElapsed()) / 1e6;
  const double first_screen_rss = mardevin::bench::resident_memory_bytes();
  std::printf("first screen         %10.1f ms, +%.1f MB\n", first_screen_ms,
              megabytes(first_screen_rss - before_open));

  // Right away, while the view may still be taking in lines.
  view->setFocus();
  page_down(view, paints, EARLY_PAGE_DOWNS, "early page downs");

  // To the end by the bar, as often as it grows until the last line shows.
  timer.restart();
  QScrollBar* bar = view->verticalScrollBar();
  do {
    if (timer.elapsed() > GIVE_UP_MS) throw std::runtime_error("the last line never showed");
    const int before = paints.paints();
    bar->setValue(bar->maximum());
    wait_for_paint(paints, before);
  } while (!shows_last_line(*view));
  std::printf("scroll to end        %10.1f ms, then +%.1f MB\n", double(timer.nsecsElapsed()) / 1e6,
              megabytes(mardevin::bench::resident_memory_bytes() - before_open));

  // Jumps across the text in a fixed pseudo-random order, each painted.
  std::uint64_t seed = 12345;
  double slowest_ms = 0, total_ms = 0;
  for (int jump = 0; jump < JUMPS; ++jump) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    const int value = int((seed >> 33) % std::uint64_t(bar->maximum() + 1));
    const int before = paints.paints();
    timer.restart();
    bar->setValue(value);
    if (bar->value() != value) throw std::runtime_error("the bar moved elsewhere");
    wait_for_paint(paints, before);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    slowest_ms = std::max(slowest_ms, ms);
    total_ms += ms;
  }
  std::printf("bar jumps            %10.2f ms slowest, %.2f ms mean of %d\n", slowest_ms,
              total_ms / JUMPS, JUMPS);

  bar->setValue(bar->maximum() / 2);
  QCoreApplication::processEvents();
  page_down(view, paints, PAGE_DOWNS, "page downs");

  QCoreApplication::processEvents();
  const double before_copy = mardevin::bench::resident_memory_bytes();
  const bool peak_reset = mardevin::bench::reset_peak_memory();
  timer.restart();
  send_key(view, Qt::Key_A, Qt::ControlModifier);
  const double select_ms = double(timer.nsecsElapsed()) / 1e6;
  send_key(view, Qt::Key_C, Qt::ControlModifier);
  const double copy_ms = double(timer.nsecsElapsed()) / 1e6 - select_ms;
  const double peak_extra = mardevin::bench::peak_memory_bytes() - before_copy;
  const qsizetype copied = QGuiApplication::clipboard()->text().size();
  QGuiApplication::clipboard()->clear();
  QGuiApplication::clipboard()->clear();
  std::printf("select all           %10.1f ms\n", select_ms);
  std::printf("copy                 %10.1f ms, %.1f M characters, peak +%.1f MB%s\n", copy_ms,
              double(copied) / 1e6, megabytes(peak_extra), peak_reset ? "" : " (peak since start)");

  // A fresh viewer, and Ctrl+End at once.
  viewer.reset();
  QCoreApplication::processEvents();
  viewer.reset(mardevin::open_json_viewer(nullptr, QStringLiteral("ARTLEV Array JSON"), table));
  viewer->setAttribute(Qt::WA_DeleteOnClose, false);
  view = viewer->findChild<QAbstractItemView*>(QStringLiteral("text_widget"));
  const PaintCounter fresh_paints(view->viewport());
  wait_for_paint(fresh_paints, 0);
  view->setFocus();
  timer.restart();
  const int before_end = fresh_paints.paints();
  send_key(view, Qt::Key_End, Qt::ControlModifier);
  wait_for_paint(fresh_paints, before_end);
  std::printf("Ctrl+End when opened %10.1f ms%s\n", double(timer.nsecsElapsed()) / 1e6,
              shows_last_line(*view) ? "" : ", but the last line is not shown");

  // A letter that no line starts with, typed with every line taken.
  timer.restart();
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  QApplication::sendEvent(view, &letter);
  QCoreApplication::processEvents();
  std::printf("typing a letter      %10.1f ms\n", double(timer.nsecsElapsed()) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::size_t rows = DEFAULT_ROWS;
  if (argc > 1) rows = std::strtoull(argv[1], nullptr, 10);
  try {
    run(rows);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return 0;
}
