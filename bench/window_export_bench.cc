// The export as the main window runs it, against the same export by `mardevin-cli`:
//
//   window_export_bench [archive icc [rounds [mardevin-cli]]]
//
// Defaults: <temp>/mardevin-bench/pab-1000000.zip and icc-1000000.txt (made by
// generate_trade_files), 5 rounds, and the mardevin-cli built beside this program
// (../cli/mardevin-cli). Qt's offscreen platform and test mode unless QT_QPA_PLATFORM and
// ARTLEV_UI_TEST_MODE say otherwise; test mode is needed for "Show ARTLEV JSON".
//
// Each round runs the window's export and `mardevin-cli export` once, the two in turns
// (window first in even rounds, the CLI first in odd ones). The window is the real one with
// its dialogs, message boxes and desktop opener answered at once: the export starts with a
// click on "Generate Excel File" and is done when the window shows its "Success" box. Meanwhile
// the UI thread is watched twice: a 10 ms timer records the gaps between its firings, and a
// key event posted to the window every 50 ms records how long it waits to be delivered (a
// posted event, so unlike real input it is not held back while the window draws its log with
// user input excluded). After the export, a click on "Show ARTLEV JSON" is timed to the end of
// the viewer's first paint. The window's peak memory is taken over its export alone (on Linux,
// where the high-water mark can be reset; elsewhere since the start), so the first round's is
// the peak of a window that exports once. The CLI runs as a child process, timed from its
// start to its exit.
// Prints every round; when each line of progress appeared in the last round, in the window's
// log (which polls the export every 100 ms, so its lines come up to that much late) and in
// the CLI's output; then the medians, the ratio window/CLI and the responsiveness over all
// rounds (largest and 99th percentile).

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/ui_services.h"
#include "bench/paint_counter.h"
#include "bench/platform.h"
#include "core/inputs.h"

namespace mardevin {
namespace {

using mardevin::bench::PaintCounter;

constexpr int DEFAULT_ROUNDS = 5;
constexpr const char* DEFAULT_ARCHIVE = "mardevin-bench/pab-1000000.zip";
constexpr const char* DEFAULT_ICC = "mardevin-bench/icc-1000000.txt";
constexpr int TICK_MS = 10;
constexpr int PROBE_MS = 50;
constexpr qint64 GIVE_UP_MS = 30 * 60 * 1000;
// Before each measurement, so that what the previous one left running (the viewer's search
// for its widest line, freeing a workbook's memory) is over.
constexpr int SETTLE_MS = 2000;

double ms_since(const QElapsedTimer& clock, qint64 start_ns) {
  return double(clock.nsecsElapsed() - start_ns) / 1e6;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The nearest-rank percentile `p` (0..100) of `values`.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t rank = std::size_t(p / 100 * double(values.size()) + 0.999999);
  rank = std::clamp<std::size_t>(rank, 1, values.size());
  return values[rank - 1];
}

double largest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Answers the window at once: the save dialog with `output`, the desktop opener with
// success (nothing is started), and records the message boxes.
class BenchServices final : public UiServices {
 public:
  explicit BenchServices(QString output) : output_(std::move(output)) {}

  QString choose_open_file(QWidget*, const QString&, const QString&) override { return {}; }
  QString choose_save_file(QWidget*, const QString&, const QString&, const QString&, const QString&,
                           const QString&) override {
    return output_;
  }
  void show_message(QWidget*, BoxIcon icon, const QString& title, const QString& text) override {
    boxes.push_back({icon, title, text});
  }
  DesktopOpenResult open_with_desktop(const QString&) override { return {true, {}}; }

  struct Box {
    BoxIcon icon;
    QString title;
    QString text;
  };
  std::vector<Box> boxes;

 private:
  QString output_;
};

// Watches the UI thread while it lives: the gaps between the firings of a 10 ms timer, and
// the wait of a key event posted to `target` every 50 ms until it is delivered there (where
// it is swallowed).
class Responsiveness final : public QObject {
 public:
  Responsiveness(QWidget* target, const QElapsedTimer& clock) : target_(target), clock_(clock) {
    target_->installEventFilter(this);
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.setInterval(TICK_MS);
    QObject::connect(&tick_, &QTimer::timeout, this, [this] {
      const qint64 now = clock_.nsecsElapsed();
      if (last_tick_ns_ >= 0) tick_gaps_ms.push_back(double(now - last_tick_ns_) / 1e6);
      last_tick_ns_ = now;
    });
    probe_.setTimerType(Qt::PreciseTimer);
    probe_.setInterval(PROBE_MS);
    QObject::connect(&probe_, &QTimer::timeout, this, [this] {
      if (posted_ns_ >= 0) return;  // the last one is still waiting
      posted_ns_ = clock_.nsecsElapsed();
      QCoreApplication::postEvent(target_,
                                  new QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier));
    });
    tick_.start();
    probe_.start();
  }

  ~Responsiveness() override { target_->removeEventFilter(this); }

  // Stops watching; an event still waiting counts as delayed until now.
  void stop() {
    tick_.stop();
    probe_.stop();
    if (posted_ns_ >= 0) event_delays_ms.push_back(ms_since(clock_, posted_ns_));
    posted_ns_ = -2;
  }

  std::vector<double> tick_gaps_ms;
  std::vector<double> event_delays_ms;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == target_ && event->type() == QEvent::KeyPress && !event->spontaneous() &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift) {
      if (posted_ns_ >= 0) {
        event_delays_ms.push_back(ms_since(clock_, posted_ns_));
        posted_ns_ = -1;
      }
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* target_;
  const QElapsedTimer& clock_;
  QTimer tick_;
  QTimer probe_;
  qint64 last_tick_ns_ = -1;
  qint64 posted_ns_ = -1;  // -1: none waiting; -2: stopped
};

template <typename T>
T* child(const QObject& parent, const char* name) {
  T* found = parent.findChild<T*>(QString::fromLatin1(name));
  if (found == nullptr) throw std::runtime_error(std::string("the window has no ") + name);
  return found;
}

// A line of progress and when it appeared, in ms since the export started.
struct TimedLine {
  double ms;
  QString text;
};

struct WindowRound {
  double export_ms = 0;
  std::vector<TimedLine> log;
  double viewer_first_paint_ms = 0;
  double before_mb = 0;    // what the window held when the export started
  double resident_mb = 0;  // after the export, the window holding the tables
  double peak_mb = 0;      // the most the process held during the export
  QString success_text;
  std::vector<double> tick_gaps_ms;
  std::vector<double> event_delays_ms;
};

WindowRound run_window(const QString& archive, const QString& icc, const QString& output,
                       bool test_mode) {
  QElapsedTimer clock;
  clock.start();
  WindowRound round;
  auto owned_services = std::make_unique<BenchServices>(output);
  BenchServices& services = *owned_services;
  const auto window = std::make_unique<App>(test_mode, std::move(owned_services));
  window->show();
  child<QLineEdit>(*window, "zip_path_edit")->setText(archive);
  child<QLineEdit>(*window, "icc_path_edit")->setText(icc);
  auto* export_button = child<QPushButton>(*window, "export_btn");
  bench::run_events_for(SETTLE_MS);

  {
    Responsiveness watch(window->centralWidget(), clock);
    const qint64 start = clock.nsecsElapsed();
    // The window adds each line of its log in one piece.
    auto* log_text = child<QPlainTextEdit>(*window, "log_text");
    const QMetaObject::Connection logging =
        QObject::connect(log_text, &QPlainTextEdit::textChanged, log_text, [&] {
          const QString text = log_text->toPlainText().trimmed();
          round.log.push_back({ms_since(clock, start), text.section(QLatin1Char('\n'), -1)});
        });
    bench::reset_peak_memory();  // where it cannot, the peak is the process's since its start
    round.before_mb = bench::resident_memory_bytes() / 1e6;
    export_button->click();
    bench::run_events_until([&] { return !services.boxes.empty(); }, GIVE_UP_MS,
                            "the export never ended");
    round.export_ms = ms_since(clock, start);
    watch.stop();
    QObject::disconnect(logging);
    round.tick_gaps_ms = watch.tick_gaps_ms;
    round.event_delays_ms = watch.event_delays_ms;
  }
  const BenchServices::Box& box = services.boxes.front();
  if (box.title != QStringLiteral("Success")) {
    throw std::runtime_error(("the window's export failed: " + box.text).toStdString());
  }
  round.success_text = box.text;
  round.resident_mb = bench::resident_memory_bytes() / 1e6;
  round.peak_mb = bench::peak_memory_bytes() / 1e6;

  if (test_mode) {
    bench::run_events_for(SETTLE_MS);
    auto* show_button = child<QPushButton>(*window, "show_artlev_json_btn");
    const qint64 start = clock.nsecsElapsed();
    show_button->click();
    auto* viewer = child<QWidget>(*window, "json_viewer");
    auto* view = child<QAbstractScrollArea>(*viewer, "text_widget");
    const PaintCounter paints(view->viewport());
    bench::wait_for_paint(paints, 0, GIVE_UP_MS);
    round.viewer_first_paint_ms = ms_since(clock, start);
    delete viewer;
  }
  return round;
}

struct CliRound {
  double export_ms = 0;
  std::vector<TimedLine> output;  // its standard output, which it flushes line by line
};

CliRound run_cli(const QString& cli, const QStringList& arguments) {
  CliRound round;
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QElapsedTimer clock;
  clock.start();
  process.start(cli, arguments);
  if (!process.waitForStarted(-1)) {
    throw std::runtime_error(("cannot run " + cli + ": " + process.errorString()).toStdString());
  }
  const auto take_lines = [&] {
    while (process.canReadLine()) {
      round.output.push_back({ms_since(clock, 0), QString::fromUtf8(process.readLine()).trimmed()});
    }
  };
  while (process.state() != QProcess::NotRunning) {
    process.waitForReadyRead(-1);
    take_lines();
  }
  round.export_ms = ms_since(clock, 0);
  take_lines();
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    throw std::runtime_error(
        ("mardevin-cli export failed, exit code " + QString::number(process.exitCode()))
            .toStdString());
  }
  return round;
}

// Everything before " to: ", so that the lines naming the two workbooks compare.
QString step_of(const QString& line) { return line.section(QStringLiteral(" to: "), 0, 0); }

// When each line of progress appeared in the window's log and in the CLI's output.
void print_steps(const std::vector<TimedLine>& window_log, const std::vector<TimedLine>& output) {
  std::printf("%-40s %10s %10s\n", "line (last round; ms since the start)", "window", "CLI");
  std::vector<bool> shown(output.size(), false);
  for (const TimedLine& line : window_log) {
    std::printf("%-40s %10.0f", qPrintable(step_of(line.text).left(40)), line.ms);
    for (std::size_t i = 0; i < output.size(); ++i) {
      if (!shown[i] && step_of(output[i].text) == step_of(line.text)) {
        std::printf(" %10.0f", output[i].ms);
        shown[i] = true;
        break;
      }
    }
    std::printf("\n");
  }
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (!shown[i])
      std::printf("%-40s %10s %10.0f\n", qPrintable(step_of(output[i].text).left(40)), "",
                  output[i].ms);
  }
}

// `word` as a POSIX shell reads it back.
QString quoted(const QString& word) {
  static const QString plain =
      QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./=:,+@%");
  bool needs_quotes = word.isEmpty();
  for (const QChar c : word) needs_quotes = needs_quotes || !plain.contains(c);
  if (!needs_quotes) return word;
  QString inner = word;
  inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

QString command_line(const QStringList& words) {
  QStringList shown;
  for (const QString& word : words) shown << quoted(word);
  return shown.join(QLatin1Char(' '));
}

void print_spread(const char* what, const std::vector<double>& values) {
  std::printf("  %-34s largest %8.1f ms, 99th percentile %7.1f ms, median %6.1f ms (%zu)\n", what,
              largest(values), percentile(values, 99), median(values), values.size());
}

void run(const QStringList& args, bool test_mode, const QString& command) {
  if (args.size() > 5 || args.size() == 2) {
    throw std::runtime_error("usage: window_export_bench [archive icc [rounds [mardevin-cli]]]");
  }
  const QString temp = QDir::tempPath() + QLatin1Char('/');
  const QString archive = args.size() > 1 ? args[1] : temp + QLatin1String(DEFAULT_ARCHIVE);
  const QString icc = args.size() > 2 ? args[2] : temp + QLatin1String(DEFAULT_ICC);
  const int rounds = args.size() > 3 ? std::max(1, args[3].toInt()) : DEFAULT_ROUNDS;
#ifdef _WIN32
  const QString cli_name = QStringLiteral("/../cli/mardevin-cli.exe");
#else
  const QString cli_name = QStringLiteral("/../cli/mardevin-cli");
#endif
  const QString cli = args.size() > 4
                          ? args[4]
                          : QDir::cleanPath(QCoreApplication::applicationDirPath() + cli_name);
  for (const QString& file : {archive, icc, cli}) {
    if (!QFileInfo(file).isFile()) throw std::runtime_error(("no file " + file).toStdString());
  }
  QTemporaryDir out_dir;
  if (!out_dir.isValid()) throw std::runtime_error("cannot make a temporary folder");
  const QString window_output = out_dir.filePath(QStringLiteral("window.xlsx"));
  const QString cli_output = out_dir.filePath(QStringLiteral("cli.xlsx"));
  const QStringList cli_arguments{QStringLiteral("export"), archive, icc, cli_output};

  std::printf("command: %s\n", qPrintable(command));
  std::printf("window:  test mode %s, platform %s, export to %s\n", test_mode ? "on" : "off",
              qPrintable(QGuiApplication::platformName()), qPrintable(window_output));
  std::printf("CLI:     %s\n", qPrintable(command_line(QStringList{cli} + cli_arguments)));
  std::printf("%d rounds; times in ms\n", rounds);
  std::printf(
      "round  first   window  CLI     window/CLI  viewer paint  before MB  peak MB  RSS MB   "
      "largest tick gap  largest event wait\n");
  std::fflush(stdout);

  std::vector<double> window_ms, cli_ms, viewer_ms, peak_mb, added_mb;
  std::vector<double> tick_gaps, event_delays;
  QString success_text;
  std::vector<TimedLine> last_window_log, last_cli_output;
  for (int r = 0; r < rounds; ++r) {
    const bool window_first = r % 2 == 0;
    WindowRound window_round;
    CliRound cli_round;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == window_first) {
        window_round = run_window(archive, icc, window_output, test_mode);
      } else {
        bench::run_events_for(SETTLE_MS);
        cli_round = run_cli(cli, cli_arguments);
      }
    }
    window_ms.push_back(window_round.export_ms);
    cli_ms.push_back(cli_round.export_ms);
    viewer_ms.push_back(window_round.viewer_first_paint_ms);
    peak_mb.push_back(window_round.peak_mb);
    added_mb.push_back(window_round.peak_mb - window_round.before_mb);
    tick_gaps.insert(tick_gaps.end(), window_round.tick_gaps_ms.begin(),
                     window_round.tick_gaps_ms.end());
    event_delays.insert(event_delays.end(), window_round.event_delays_ms.begin(),
                        window_round.event_delays_ms.end());
    success_text = window_round.success_text;
    last_window_log = window_round.log;
    last_cli_output = cli_round.output;
    std::printf("%5d  %-6s  %6.0f  %6.0f  %10.2f  %12.1f  %9.1f  %7.1f  %7.1f  %16.1f  %18.1f\n",
                r + 1, window_first ? "window" : "CLI", window_round.export_ms, cli_round.export_ms,
                window_round.export_ms / cli_round.export_ms, window_round.viewer_first_paint_ms,
                window_round.before_mb, window_round.peak_mb, window_round.resident_mb,
                largest(window_round.tick_gaps_ms), largest(window_round.event_delays_ms));
    std::fflush(stdout);
  }

  std::printf("window's box: \"%s\"\n", qPrintable(success_text));
  print_steps(last_window_log, last_cli_output);
  std::printf("median  window %.0f ms, CLI %.0f ms, window/CLI %.2f\n", median(window_ms),
              median(cli_ms), median(window_ms) / median(cli_ms));
  std::printf(
      "the window's peak during its export: median %.1f MB, largest %.1f MB; over what the "
      "window held before it: median %.1f MB\n",
      median(peak_mb), largest(peak_mb), median(added_mb));
  if (test_mode) {
    std::printf("Show ARTLEV JSON to the viewer's first paint: median %.1f ms, largest %.1f ms\n",
                median(viewer_ms), largest(viewer_ms));
  }
  std::printf("UI thread during the window's exports (all rounds):\n");
  print_spread("gap between 10 ms timer firings", tick_gaps);
  print_spread("wait of a key event posted / 50 ms", event_delays);
}

}  // namespace
}  // namespace mardevin

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const char* const TEST_MODE_VARIABLE = "ARTLEV_UI_TEST_MODE";
  if (!qEnvironmentVariableIsSet(TEST_MODE_VARIABLE)) qputenv(TEST_MODE_VARIABLE, "1");
  const bool test_mode = mardevin::test_mode_from(qgetenv(TEST_MODE_VARIABLE).constData());
  QApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  const QString command =
      QStringLiteral("QT_QPA_PLATFORM=") + qEnvironmentVariable("QT_QPA_PLATFORM") +
      QStringLiteral(" ARTLEV_UI_TEST_MODE=") + qEnvironmentVariable(TEST_MODE_VARIABLE) +
      QLatin1Char(' ') + mardevin::command_line(args);
  try {
    mardevin::run(args, test_mode, command);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return 0;
}
