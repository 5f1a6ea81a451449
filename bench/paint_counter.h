#pragma once
// Paint counting and waiting for the benchmarks of the window: when a widget has finished a
// paint. UI thread only.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <stdexcept>

namespace mardevin::bench {

// Counts the paints of a widget; either may go first.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints() const { return paints_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints_;
    return QObject::eventFilter(watched, event);
  }

 private:
  int paints_ = 0;
};

// Runs the event loop until `done()` holds; throws std::runtime_error(`what`) after
// `give_up_ms`. Between events the thread sleeps, as in the program's own event loop: a
// loop that spins instead takes a core from the threads being measured. A timer wakes it
// every 10 ms, so that `done()` is checked even while no event comes.
template <typename Done>
void run_events_until(Done done, qint64 give_up_ms, const char* what) {
  QElapsedTimer waited;
  waited.start();
  QTimer wake;
  wake.start(10);
  while (!done()) {
    if (waited.elapsed() > give_up_ms) throw std::runtime_error(what);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

// Runs the event loop for `ms`.
inline void run_events_for(qint64 ms) {
  QElapsedTimer waited;
  waited.start();
  run_events_until([&] { return waited.elapsed() >= ms; }, ms + 1000, "the time never passed");
}

// Runs the event loop until `counter` has seen more paints than `before` (the paint has
// finished when processEvents returns); throws std::runtime_error after `give_up_ms`.
inline void wait_for_paint(const PaintCounter& counter, int before, qint64 give_up_ms) {
  run_events_until([&] { return counter.paints() > before; }, give_up_ms, "no paint");
}

}  // namespace mardevin::bench
