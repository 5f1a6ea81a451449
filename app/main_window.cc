#include "app/main_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QEventLoop>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/json_viewer.h"
#include "base/threads.h"
#include "core/export_log.h"
#include "core/extraction.h"
#include "core/inputs.h"
#include "core/save_defaults.h"

namespace mardevin {

namespace {

constexpr int WINDOW_WIDTH = 860;
constexpr int WINDOW_HEIGHT = 560;
constexpr int MINIMUM_WIDTH = 760;
constexpr int MINIMUM_HEIGHT = 460;
constexpr int FRAME_MARGIN = 12;
constexpr int GAP = 8;
constexpr int TITLE_POINT_SIZE = 11;
constexpr int LOG_REQUESTED_LINES = 5;
constexpr int POLL_INTERVAL_MS = 100;

const char* const TITLE_FONT_FAMILY = "Segoe UI";
const char* const ZIP_FILTERS = "ZIP files (*.zip);;All files (*.*)";
const char* const ICC_FILTERS = "Text/ICC files (*.txt *.icc);;All files (*.*)";
const char* const XLSX_FILTERS = "Excel Workbook (*.xlsx);;All files (*.*)";

// Export worker threads that have not finished; see App::running_export_workers.
std::atomic<int> running_workers{0};

// The log area: a plain text area that asks for five lines of height to start with; the
// layout gives it all the extra height anyway.
class LogTextEdit final : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

  QSize sizeHint() const override {
    QSize hint = QPlainTextEdit::sizeHint();
    const int margins = 2 * (frameWidth() + qRound(document()->documentMargin()));
    hint.setHeight(LOG_REQUESTED_LINES * fontMetrics().lineSpacing() + margins);
    return hint;
  }
};

// A push button that Return and keypad Enter press as Space does. Qt gives buttons that
// habit only in dialogs, and there only to the default button; people tab to a button of
// any window and press Enter.
class PushButton final : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      if (!event->isAutoRepeat()) animateClick();
      event->accept();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

QString to_qstring(const std::string& utf8) { return QString::fromStdString(utf8); }

QPushButton* add_button(QWidget* parent, const char* object_name, const QString& text) {
  auto* button = new PushButton(text, parent);
  button->setObjectName(QString::fromLatin1(object_name));
  return button;
}

// Runs one export on the calling thread, reporting through `progress_queue`, then counts
// itself out of `running_workers`. Takes everything by value: nothing of the window.
void run_export_thread(std::string zip_path, std::string icc_path, std::string output_path,
                       std::shared_ptr<ExportQueue> progress_queue) {
  {
    // Own copies released in this block, before the count says the worker is gone.
    const std::string zip = std::move(zip_path);
    const std::string icc = std::move(icc_path);
    const std::string output = std::move(output_path);
    const std::shared_ptr<ExportQueue> queue = std::move(progress_queue);
    // The callback refers to the local queue pointer, so it must not be called after this block
    // ends. Failures have to arrive as events: an exception leaving this function, the outermost
    // one of its thread, would terminate the program.
    export_worker(zip, icc, output, [&queue](ExportEvent event) { queue->push(std::move(event)); });
  }
  running_workers.fetch_sub(1);
}

}  // namespace

App::App(bool test_mode, std::unique_ptr<UiServices> services)
    : services_(services ? std::move(services) : std::make_unique<UiServices>()) {
  setWindowTitle(QStringLiteral("Mardevin"));
  resize(WINDOW_WIDTH, WINDOW_HEIGHT);
  setMinimumSize(MINIMUM_WIDTH, MINIMUM_HEIGHT);
  build_ui(test_mode);
}

// Does not wait for a running export: the worker has its own paths and a share of the queue, so it
// needs nothing that is destroyed here.
App::~App() = default;

// Includes a worker whose thread is just being created, because the count goes up before the
// thread exists. The count is for the whole process, not for one window.
int App::running_export_workers() { return running_workers.load(); }

void App::build_ui(bool test_mode) {
  auto* frame = new QWidget(this);
  frame->setObjectName(QStringLiteral("frame"));
  auto* frame_layout = new QVBoxLayout(frame);
  frame_layout->setContentsMargins(FRAME_MARGIN, FRAME_MARGIN, FRAME_MARGIN, FRAME_MARGIN);
  frame_layout->setSpacing(0);
  setCentralWidget(frame);

  // The title line.
  auto* header = new QWidget(frame);
  header->setObjectName(QStringLiteral("header"));
  auto* header_layout = new QHBoxLayout(header);
  header_layout->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(QStringLiteral("Mardevin"), header);
  title->setObjectName(QStringLiteral("title_label"));
  // Where Segoe UI is missing, the desktop's own sans-serif, not whatever the system
  // matches to an unknown name (a serif under Wine).
  QFont title_font(QString::fromLatin1(TITLE_FONT_FAMILY), TITLE_POINT_SIZE, QFont::Bold);
  title_font.setFamilies({QString::fromLatin1(TITLE_FONT_FAMILY), QApplication::font().family()});
  title_font.setStyleHint(QFont::SansSerif);
  title->setFont(title_font);
  header_layout->addWidget(title);
  header_layout->addStretch(1);
  frame_layout->addWidget(header);
  frame_layout->addSpacing(GAP);

  // The two inputs: labels and entries in column 0, which takes the extra width; the
  // Browse buttons in column 1, as wide as the wider of them.
  auto* top = new QWidget(frame);
  top->setObjectName(QStringLiteral("top"));
  auto* grid = new QGridLayout(top);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(GAP);
  grid->setVerticalSpacing(0);
  grid->setColumnStretch(0, 1);
  // Each label is its entry's buddy, which gives the entry its name for assistive tools.
  auto* zip_label = new QLabel(QStringLiteral("ZIP file (PAB):"), top);
  grid->addWidget(zip_label, 0, 0, Qt::AlignLeft);
  zip_path_edit_ = new QLineEdit(top);
  zip_path_edit_->setObjectName(QStringLiteral("zip_path_edit"));
  zip_label->setBuddy(zip_path_edit_);
  grid->addWidget(zip_path_edit_, 1, 0);
  QPushButton* zip_browse = add_button(top, "zip_browse_btn", QStringLiteral("Browse..."));
  grid->addWidget(zip_browse, 1, 1);
  auto* icc_label = new QLabel(QStringLiteral("ICC file (.txt):"), top);
  icc_label->setContentsMargins(0, GAP, 0, 0);
  grid->addWidget(icc_label, 2, 0, Qt::AlignLeft);
  icc_path_edit_ = new QLineEdit(top);
  icc_path_edit_->setObjectName(QStringLiteral("icc_path_edit"));
  icc_label->setBuddy(icc_path_edit_);
  grid->addWidget(icc_path_edit_, 3, 0);
  QPushButton* icc_browse = add_button(top, "icc_browse_btn", QStringLiteral("Browse..."));
  grid->addWidget(icc_browse, 3, 1);
  frame_layout->addWidget(top);
  frame_layout->addSpacing(GAP);

  // The command buttons, each with an 8-pixel gap on its left.
  auto* actions = new QWidget(frame);
  actions->setObjectName(QStringLiteral("actions"));
  auto* actions_layout = new QHBoxLayout(actions);
  actions_layout->setContentsMargins(GAP, 0, 0, 0);
  actions_layout->setSpacing(GAP);
  export_btn_ = add_button(actions, "export_btn", QStringLiteral("Generate Excel File"));
  actions_layout->addWidget(export_btn_);
  connect(export_btn_, &QPushButton::clicked, this, &App::run_export_discount_xlsx);
  if (test_mode) {
    struct TestButton {
      const char* object_name;
      const char* text;
      void (App::*command)();
    };
    const TestButton test_buttons[] = {
        {"extract_artlev_btn", "Extract ARTLEV to Array", &App::run_extract_artlev},
        {"extract_icc_btn", "Extract ICC to Array", &App::run_extract_icc},
        {"show_artlev_json_btn", "Show ARTLEV JSON", &App::show_artlev_json},
        {"show_icc_json_btn", "Show ICC JSON", &App::show_icc_json},
    };
    for (const TestButton& test_button : test_buttons) {
      QPushButton* button =
          add_button(actions, test_button.object_name, QString::fromLatin1(test_button.text));
      actions_layout->addWidget(button);
      connect(button, &QPushButton::clicked, this, test_button.command);
    }
  }
  actions_layout->addStretch(1);
  frame_layout->addWidget(actions);
  frame_layout->addSpacing(2 * GAP);

  // The log takes all the extra height.
  auto* log_frame = new QWidget(frame);
  log_frame->setObjectName(QStringLiteral("log_frame"));
  auto* log_layout = new QVBoxLayout(log_frame);
  log_layout->setContentsMargins(0, 0, 0, 0);
  log_layout->setSpacing(0);
  log_layout->addWidget(new QLabel(QStringLiteral("Log:"), log_frame), 0, Qt::AlignLeft);
  log_text_ = new LogTextEdit(log_frame);
  log_text_->setObjectName(QStringLiteral("log_text"));
  log_text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Tab moves on to the next widget, as everywhere else in the window, instead of typing a
  // tab into the log.
  log_text_->setTabChangesFocus(true);
  log_layout->addWidget(log_text_, 1);
  frame_layout->addWidget(log_frame, 1);

  connect(zip_browse, &QPushButton::clicked, this, &App::pick_zip);
  connect(icc_browse, &QPushButton::clicked, this, &App::pick_icc);
}

void App::show_inside_screen() {
  create();  // the platform window, which knows the frame around the window on most systems
  const QScreen* shown_on = screen();
  if (shown_on) {
    QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame.isNull()) {
      // Not known before the window is first shown (X11): room for a title bar and borders.
      const int border = style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, this);
      const int title_bar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
      frame = QMargins(border, title_bar + border, border, border);
    }
    const QRect available = shown_on->availableGeometry();
    const QSize room = available.size().shrunkBy(frame);
    const QSize wanted(WINDOW_WIDTH, WINDOW_HEIGHT);
    const QSize fitting = wanted.boundedTo(room);
    if (fitting != wanted && !fitting.isEmpty()) {
      setMinimumSize(QSize(MINIMUM_WIDTH, MINIMUM_HEIGHT).boundedTo(fitting));
      resize(fitting);
      QRect outer(QPoint(), size().grownBy(frame));
      outer.moveCenter(available.center());
      move(outer.topLeft());
    }
  }
  show();
}

// Appends through a cursor of its own, so text the user has selected stays selected. Timers and
// other non-input events may run inside this call: a pending export poll can be handled in the
// middle of the caller, which must not rely on the stored tables staying the same across it.
void App::log(const QString& msg) {
  QTextCursor end(log_text_->document());
  end.movePosition(QTextCursor::End);
  end.insertText(msg + QLatin1Char('\n'));
  QScrollBar* bar = log_text_->verticalScrollBar();
  // Read after the insertion, when the maximum already counts the new line.
  bar->setValue(bar->maximum());
  // Draw the line now, even when the caller goes on working on this thread.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void App::show_error(const QString& title, const QString& text) {
  services_->show_message(this, BoxIcon::error, title, text);
}

void App::show_information(const QString& title, const QString& text) {
  services_->show_message(this, BoxIcon::information, title, text);
}

void App::pick_zip() {
  const QString chosen = services_->choose_open_file(this, QStringLiteral("Choose ZIP/PAB file"),
                                                     QString::fromLatin1(ZIP_FILTERS));
  if (!chosen.isEmpty()) zip_path_edit_->setText(QDir::toNativeSeparators(chosen));
}

void App::pick_icc() {
  const QString chosen = services_->choose_open_file(this, QStringLiteral("Choose ICC file"),
                                                     QString::fromLatin1(ICC_FILTERS));
  if (!chosen.isEmpty()) icc_path_edit_->setText(QDir::toNativeSeparators(chosen));
}

void App::show_json_window(const QString& title, std::shared_ptr<const TextTable> table) {
  open_json_viewer(this, title, std::move(table));
}

void App::show_artlev_json() {
  // A share of its own keeps this table alive for the viewer even when a later extraction or
  // export puts another one in the member.
  const std::shared_ptr<const TextTable> table = artlev_table_;
  if (!table || table->headers().empty() || !table->has_rows()) {
    show_error(QStringLiteral("No data"),
               QStringLiteral("Extract ARTLEV first to populate the array."));
    return;
  }
  show_json_window(QStringLiteral("ARTLEV Array JSON"), table);
}

void App::show_icc_json() {
  const std::shared_ptr<const TextTable> table = icc_table_;
  if (!table || table->headers().empty() || !table->has_rows()) {
    show_error(QStringLiteral("No data"),
               QStringLiteral("Extract ICC first to populate the array."));
    return;
  }
  show_json_window(QStringLiteral("ICC Array JSON"), table);
}

void App::run_extract_artlev() {
  run_extraction(ARTLEV_EXTRACTION, *zip_path_edit_, artlev_table_);
}

void App::run_extract_icc() { run_extraction(ICC_EXTRACTION, *icc_path_edit_, icc_table_); }

void App::run_extraction(const TableExtraction& extraction, QLineEdit& path_edit,
                         std::shared_ptr<const TextTable>& stored_table) {
  const std::string path = entered_path(path_edit.text().toStdString());
  if (const std::optional<InputProblem> problem = extraction.check_input(path)) {
    show_error(to_qstring(problem->title), to_qstring(problem->text));
    path_edit.setFocus(Qt::OtherFocusReason);
    return;
  }
  log(QString::fromLatin1(extraction.first_line));
  try {
    std::shared_ptr<const TextTable> table = extract_table(extraction, path);
    stored_table = table;
    const QString rows = QString::number(table->row_count());
    log(QString::fromLatin1(extraction.detected_line)
            .arg(QString::number(table->column_count()), rows));
    log(QString::fromLatin1(extraction.stored_line).arg(rows));
    show_information(QStringLiteral("Success"),
                     QString::fromLatin1(extraction.completion_text).arg(rows));
  } catch (const std::exception& failure) {
    const QString message = QString::fromUtf8(failure.what());
    log(QStringLiteral("Error: ") + message);
    show_error(QString::fromLatin1(extraction.failure_title), message);
  }
}

void App::run_export_discount_xlsx() {
  if (export_in_progress_) {
    show_information(QStringLiteral("Busy"), QStringLiteral("Export is already running."));
    return;
  }
  const std::string zip_path = entered_path(zip_path_edit_->text().toStdString());
  const std::string icc_path = entered_path(icc_path_edit_->text().toStdString());
  if (const std::optional<InputProblem> problem = check_export_inputs(zip_path, icc_path)) {
    show_error(to_qstring(problem->title), to_qstring(problem->text));
    (problem->about_icc_file ? icc_path_edit_ : zip_path_edit_)->setFocus(Qt::OtherFocusReason);
    return;
  }

  const SaveDefaults defaults = default_save_location(
      icc_path, native_path_rules(), QDir::toNativeSeparators(QDir::currentPath()).toStdString(),
      QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toStdString());
  // Shown in the log with the separators of the system (backslashes on Windows), whatever
  // the dialog gives.
  const QString output_path = QDir::toNativeSeparators(services_->choose_save_file(
      this, QStringLiteral("Save match output as XLSX"), QString::fromLatin1(XLSX_FILTERS),
      QStringLiteral("xlsx"), to_qstring(defaults.folder), to_qstring(defaults.file_name)));
  if (output_path.isEmpty()) return;

  enter_busy_state();
  log(to_qstring(export_log::starting()));
  auto progress_queue = std::make_shared<ExportQueue>();
  try {
    start_export_worker(zip_path, icc_path, output_path, progress_queue);
  } catch (const std::exception& failure) {  // the system could not create the thread
    fail_export(failure.what());
    return;
  }
  schedule_poll(std::move(progress_queue), output_path);
}

void App::start_export_worker(const std::string& zip_path, const std::string& icc_path,
                              const QString& output_path,
                              std::shared_ptr<ExportQueue> progress_queue) {
  running_workers.fetch_add(1);
  try {
    // Detached: the worker is never waited for, also not when the program ends.
    // Moved on into the worker, so that the thread keeps nothing of them once it has counted
    // itself out.
    start_thread([zip = zip_path, icc = icc_path, output = output_path.toStdString(),
                  queue = std::move(progress_queue)]() mutable {
      run_export_thread(std::move(zip), std::move(icc), std::move(output), std::move(queue));
    }).detach();
  } catch (...) {
    running_workers.fetch_sub(1);
    throw;
  }
}

void App::schedule_poll(std::shared_ptr<ExportQueue> progress_queue, QString output_path) {
  // Bound to this window: a pending poll dies with it, while the worker goes on alone.
  QTimer::singleShot(POLL_INTERVAL_MS, this,
                     [this, queue = std::move(progress_queue), path = std::move(output_path)] {
                       poll_export_queue(queue, path);
                     });
}

void App::poll_export_queue(std::shared_ptr<ExportQueue> progress_queue, QString output_path) {
  while (std::optional<ExportEvent> event = progress_queue->try_pop()) {
    switch (event->event_type) {
      case ExportEvent::Type::log: log(to_qstring(event->text)); break;
      case ExportEvent::Type::tables:
        if (event->artlev_table && event->icc_table) {
          artlev_table_ = std::move(event->artlev_table);
          icc_table_ = std::move(event->icc_table);
        }
        break;
      case ExportEvent::Type::error: fail_export(event->text); return;
      case ExportEvent::Type::done: finish_export(event->count, output_path); return;
    }
  }
  schedule_poll(std::move(progress_queue), std::move(output_path));
}

void App::finish_export(std::int64_t count, const QString& output_path) {
  log(to_qstring(export_log::exported(count, output_path.toStdString())));
  leave_busy_state();
  const DesktopOpenResult opened = services_->open_with_desktop(output_path);
  if (opened.accepted) {
    log(to_qstring(export_log::opened()));
  } else {
    log(to_qstring(export_log::not_opened(opened.error.toStdString())));
  }
  show_information(to_qstring(export_log::success_title()),
                   to_qstring(export_log::success_text(count)));
}

void App::fail_export(const std::string& message) {
  log(to_qstring(export_log::error(message)));
  leave_busy_state();
  show_error(to_qstring(export_log::failed_title()), to_qstring(message));
}

void App::enter_busy_state() {
  export_in_progress_ = true;
  export_btn_->setEnabled(false);
  // Disabling the focused button moves the focus on; unless the user moves it elsewhere
  // meanwhile, it comes back when the export ends.
  focus_while_busy_ = focusWidget();
  // The busy cursor over the whole window: the widgets with a cursor of their own (the
  // entries, the log) would show theirs over it.
  setCursor(Qt::WaitCursor);
  own_cursors_.clear();
  for (QWidget* widget : findChildren<QWidget*>()) {
    if (widget->window() != this || !widget->testAttribute(Qt::WA_SetCursor)) continue;
    own_cursors_.append({widget, widget->cursor()});
    widget->setCursor(Qt::WaitCursor);
  }
}

void App::leave_busy_state() {
  export_in_progress_ = false;
  export_btn_->setEnabled(true);
  for (const auto& [widget, own_cursor] : own_cursors_) {
    if (widget) widget->setCursor(own_cursor);
  }
  own_cursors_.clear();
  unsetCursor();
  if (focusWidget() == focus_while_busy_ || !focusWidget()) {
    export_btn_->setFocus(Qt::OtherFocusReason);
  }
  focus_while_busy_ = nullptr;
}

}  // namespace mardevin
