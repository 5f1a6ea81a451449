#pragma once
// The main window of Mardevin, `App`: the two input paths, the log, the commands of its
// buttons and, for the whole run, the last stored ARTLEV and ICC tables and the busy state
// of the export.
//
// Everything here runs on the UI thread. An export runs on a worker thread of its own (with
// the helpers that core/export_job.h lists), which runs core's export_worker and reaches
// the window through nothing but its ExportQueue: it owns what it uses (the queue by shared
// pointer, the paths by value) and never refers to App, so it may outlive the window. The
// commands never throw; every failure ends in a message box and, for failures of the actual
// work, an "Error: ..." log line.

#include <QCursor>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "app/ui_services.h"
#include "core/export_job.h"
#include "tradefiles/text_table.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace mardevin {

struct TableExtraction;

class App : public QMainWindow {
  Q_OBJECT

 public:
  // `test_mode` adds the four test-mode buttons. `services` answers dialogs, message boxes
  // and the desktop opener; null means the real ones.
  explicit App(bool test_mode, std::unique_ptr<UiServices> services = nullptr);
  ~App() override;

  // Shows the window wholly inside the free area of its screen: at its own size where that
  // fits, else as large as fits (its minimum size too, on a screen smaller than that) and
  // centred. Start-up calls this in place of show().
  void show_inside_screen();

  // Appends one line to the log, scrolls it into view and draws it at once.
  void log(const QString& msg);

  // The commands of the buttons.
  void pick_zip();
  void pick_icc();
  void show_artlev_json();
  void show_icc_json();
  void run_extract_artlev();
  void run_extract_icc();
  void run_export_discount_xlsx();

  // Opens one more viewer window that shows `table` as JSON; the window shares the table.
  void show_json_window(const QString& title, std::shared_ptr<const TextTable> table);

  // One look into an export's queue: logs every waiting event in order, stores handed-over
  // tables, and either finishes the export on its terminal event or schedules the next
  // poll. Run by the export's timer; public so that a test can feed it a queue directly.
  void poll_export_queue(std::shared_ptr<ExportQueue> progress_queue, QString output_path);

  bool export_in_progress() const { return export_in_progress_; }
  // The stored tables; null until an extraction or an export has stored one.
  std::shared_ptr<const TextTable> artlev_table() const { return artlev_table_; }
  std::shared_ptr<const TextTable> icc_table() const { return icc_table_; }

  // Export worker threads of this process that have not finished yet, in any window. Lets
  // main() end the process without tearing down state that a worker may still use.
  static int running_export_workers();

 private:
  void build_ui(bool test_mode);
  void run_extraction(const TableExtraction& extraction, QLineEdit& path_edit,
                      std::shared_ptr<const TextTable>& stored_table);
  void show_error(const QString& title, const QString& text);
  void show_information(const QString& title, const QString& text);
  void enter_busy_state();
  void leave_busy_state();
  void start_export_worker(const std::string& zip_path, const std::string& icc_path,
                           const QString& output_path, std::shared_ptr<ExportQueue> progress_queue);
  void schedule_poll(std::shared_ptr<ExportQueue> progress_queue, QString output_path);
  void finish_export(std::int64_t count, const QString& output_path);
  void fail_export(const std::string& message);

  std::unique_ptr<UiServices> services_;
  QLineEdit* zip_path_edit_ = nullptr;
  QLineEdit* icc_path_edit_ = nullptr;
  QPushButton* export_btn_ = nullptr;
  QPlainTextEdit* log_text_ = nullptr;

  // Each replaced whole, so headers and rows of one table always travel together.
  std::shared_ptr<const TextTable> artlev_table_;
  std::shared_ptr<const TextTable> icc_table_;
  bool export_in_progress_ = false;
  // While busy: the widgets of this window that show a cursor of their own (the entries
  // and the log an I-beam), each with that cursor, to be given back afterwards.
  QList<std::pair<QPointer<QWidget>, QCursor>> own_cursors_;
  // While busy: where the focus went when the export button was disabled under it.
  QPointer<QWidget> focus_while_busy_;
};

}  // namespace mardevin
