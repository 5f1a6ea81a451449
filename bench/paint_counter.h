#pragma once
// Paint counting for the benchmarks of the window: when a widget has finished a paint.
// UI thread only.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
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

// Runs the event loop until `counter` has seen more paints than `before` (the paint has
// finished when processEvents returns); throws std::runtime_error after `give_up_ms`.
inline void wait_for_paint(const PaintCounter& counter, int before, qint64 give_up_ms) {
  QElapsedTimer waited;
  waited.start();
  while (counter.paints() <= before) {
    if (waited.elapsed() > give_up_ms) throw std::runtime_error("no paint");
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

}  // namespace mardevin::bench
