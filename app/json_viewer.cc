#include "app/json_viewer.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/threads.h"
#include "core/json_text.h"
#include "tradefiles/huge_pages.h"

namespace mardevin {

namespace {

// Texts of up to this many lines (4,166 ARTLEV rows of 48 lines) are shown in a text edit,
// longer ones as a list of lines. A text edit builds a text block per line before it shows
// anything, so that it opens 200,000 lines in 1.5 to 2 seconds on a two-core machine and
// 4.8 million lines (100,000 ARTLEV rows) in minutes.
constexpr std::size_t MAX_TEXT_EDIT_LINES = 200'000;

constexpr int VIEWER_WIDTH = 980;
constexpr int VIEWER_HEIGHT = 620;
constexpr int CONTAINER_MARGIN = 8;
// The list takes the lines a portion of this many at a time (4 MB of row sizes, some tens of
// milliseconds to fill): the first before the window is shown, the rest between its events,
// so that a text of millions of lines shows its first screen at once and the scroll bar
// spans the whole text a few seconds later.
constexpr std::size_t LIST_PORTION_LINES = std::size_t{1} << 19;

// A copy of up to this many lines is made at once; a longer one (the whole text of a large
// table takes seconds) shows a busy cursor and lets the windows redraw between pieces of
// this many lines (a few megabytes, some milliseconds each).
constexpr std::size_t QUIET_COPY_LINES = 200'000;
constexpr std::size_t COPY_PIECE_LINES = 1 << 16;

// Selected lines [first, end).
struct LineRun {
  std::size_t first;
  std::size_t end;
};

// The lines of `runs` (in order, disjoint) joined by line feeds, made from the table straight
// into one UTF-8 byte array sized once. The clipboard takes it as it is: as UTF-16 the text
// of a large table would take twice the memory, beside the table.
// `keep_going` runs between pieces of lines; when it returns false the copy stops and gives
// an empty array.
QByteArray join_lines(const JsonLines& lines, const std::vector<LineRun>& runs,
                      const std::function<bool()>& keep_going) {
  // Each pass goes through the runs a piece at a time.
  const auto for_each_piece = [&](const std::function<void(std::size_t, std::size_t)>& piece) {
    for (const LineRun& run : runs) {
      for (std::size_t first = run.first; first < run.end; first += COPY_PIECE_LINES) {
        piece(first, std::min(run.end, first + COPY_PIECE_LINES));
        if (keep_going && !keep_going()) return false;
      }
    }
    return true;
  };

  std::size_t bytes = 0;
  if (!for_each_piece([&](std::size_t first, std::size_t end) {
        bytes += lines.lines_bytes(first, end) + 1;  // and the line feed before or after it
      })) {
    return {};
  }
  QByteArray text(static_cast<qsizetype>(bytes), Qt::Uninitialized);
  char* out = text.data();
  // A large copy takes gigabytes of fresh memory, which is first touched far faster in huge
  // pages, and with a second core for its back half.
  advise_huge_pages(out, static_cast<std::size_t>(text.size()));
  const BackHalfPrefault prefault(out, static_cast<std::size_t>(text.size()));
  std::string utf8;
  if (!for_each_piece([&](std::size_t first, std::size_t end) {
        utf8.clear();
        // Every piece but the first begins on a line of its own.
        if (first != runs.front().first) utf8 += '\n';
        lines.append_lines(utf8, first, end);
        out = std::copy(utf8.begin(), utf8.end(), out);
      })) {
    return {};
  }
  text.truncate(out - text.constData());
  return text;
}

// Puts UTF-8 text on the clipboard without turning it into a QString.
void copy_to_clipboard(QByteArray utf8) {
  auto* data = new QMimeData;
  data->setData(QStringLiteral("text/plain"), utf8);
  QGuiApplication::clipboard()->setMimeData(data);
}

// The JSON text of a table as a list of read-only lines, each made from the table when the
// view draws or copies it: the model holds no text. It offers the lines in portions (see
// LIST_PORTION_LINES), the first at once and each further one when fetchMore() asks for it,
// so that it is ready at once for a table of any size. Keeps the table alive.
class JsonLinesModel final : public QAbstractListModel {
 public:
  JsonLinesModel(std::shared_ptr<const TextTable> table, std::size_t portion_lines, QObject* parent)
      : QAbstractListModel(parent),
        table_(std::move(table)),
        lines_(*table_),
        portion_lines_(std::max<std::size_t>(portion_lines, 1)),
        all_lines_(std::min<std::size_t>(lines_.line_count(), INT_MAX)),
        offered_(std::min(all_lines_, portion_lines_)) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    if (parent.isValid()) return 0;
    return static_cast<int>(offered_);
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
      return QString::fromStdString(lines_.line(static_cast<std::size_t>(index.row())));
    }
    return {};
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  }

  bool canFetchMore(const QModelIndex& parent) const override {
    return !parent.isValid() && offered_ < all_lines_;
  }

  // Offers the next portion of lines.
  void fetchMore(const QModelIndex& parent) override {
    if (canFetchMore(parent)) offer_up_to(offered_ + portion_lines_);
  }

  // Offers every line that is left, in one step.
  void fetch_all() { offer_up_to(all_lines_); }

  const std::shared_ptr<const TextTable>& table() const { return table_; }
  const JsonLines& lines() const { return lines_; }
  std::size_t portion_lines() const { return portion_lines_; }

  // An index of line `line` (below line_count()) whether offered yet or not, for measuring
  // lines through the view's delegate before they are rows.
  QModelIndex any_line(int line) const { return createIndex(line, 0); }

 private:
  void offer_up_to(std::size_t end) {
    end = std::min(end, all_lines_);
    if (end <= offered_) return;
    beginInsertRows(QModelIndex(), static_cast<int>(offered_), static_cast<int>(end - 1));
    offered_ = end;
    endInsertRows();
  }

  std::shared_ptr<const TextTable> table_;
  JsonLines lines_;  // refers to *table_
  std::size_t portion_lines_;
  std::size_t all_lines_;  // what a view can hold
  std::size_t offered_;    // lines [0, offered_) are rows
};

// A list of text lines that the user can scroll, select and copy, but not change: a table
// of one column without headers or grid, each row one line high and the column as wide as
// the widest line. Rows of one fixed height are placed by arithmetic, but the view still
// keeps a few bytes for each, which for millions of lines take a second to fill; so it takes
// the lines from the model a portion at a time, the first before it is shown and the rest
// between the window's events, and at once when the user asks for the end or for all lines.
class JsonLinesView final : public QTableView {
 public:
  explicit JsonLinesView(QWidget* parent) : QTableView(parent) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setTabKeyNavigation(false);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    setShowGrid(false);
    setCornerButtonEnabled(false);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Hidden headers draw no selection; they need not follow it.
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setHighlightSections(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    fetch_timer_.setInterval(0);
    QObject::connect(&fetch_timer_, &QTimer::timeout, this, [this] { fetch_in_background(); });
  }

  // Shows `lines`, every line as high as one line of text and as wide as the widest one, so
  // that nothing is cut off and the horizontal bar reaches the end of the longest line. The
  // sizes are set before the rows arrive: changing the size of every row afterwards would
  // take a pass over them.
  void show_lines(JsonLinesModel* lines) {
    // The widest line is among the longest member line of each column (in characters), the
    // bracket lines and the lines of the first object. Finding the former takes a pass over
    // the table (a second for a million ARTLEV rows): for a text longer than a portion it is
    // made on a thread of its own, and the column widens when it is done.
    const JsonLines& text = lines->lines();
    std::vector<std::size_t> candidates;
    for (std::size_t line = 0; line < std::min(text.line_count(), text.lines_per_row() + 2);
         ++line) {
      candidates.push_back(line);
    }
    const bool scan_here = text.line_count() <= lines->portion_lines();
    if (scan_here) {
      const std::vector<std::size_t> longest = text.longest_member_lines();
      candidates.insert(candidates.end(), longest.begin(), longest.end());
    }
    const QSize widest = widest_of(*lines, candidates);
    QHeaderView* rows = verticalHeader();
    rows->setMinimumSectionSize(0);
    rows->setDefaultSectionSize(std::min(widest.height(), rows->maximumSectionSize()));
    rows->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* columns = horizontalHeader();
    columns->setMinimumSectionSize(0);
    columns->setSectionResizeMode(QHeaderView::Fixed);
    setModel(lines);
    widen_to(widest.width());
    if (!scan_here) scan_for_longest_lines(lines->table());
    if (lines->canFetchMore(QModelIndex())) fetch_timer_.start();
  }

  // All lines, also those that the model has not offered yet.
  void selectAll() override {
    fetch_all();
    QTableView::selectAll();
  }

  // Typing goes to no line. The view would look for the next line that begins with the
  // typed text, making the lines from the table one by one: seconds for a million ARTLEV
  // rows, the window frozen meanwhile, for every key; and JSON lines begin alike anyway.
  void keyboardSearch(const QString&) override {}

 protected:
  // Home and End go to the first and the last line, as in a list.
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
    if (action == MoveEnd) fetch_all();
    if (action == MoveHome || action == MoveEnd) modifiers |= Qt::ControlModifier;
    return QTableView::moveCursor(action, modifiers);
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Copy)) {
      copy_selected_lines();
      event->accept();
      return;
    }
    QTableView::keyPressEvent(event);
  }

 private:
  JsonLinesModel* lines_model() const { return static_cast<JsonLinesModel*>(model()); }

  // The size that the delegate gives the widest of `candidates` (line indexes).
  QSize widest_of(const JsonLinesModel& lines, const std::vector<std::size_t>& candidates) const {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QSize widest(0, 0);
    for (std::size_t line : candidates) {
      if (line > INT_MAX) continue;
      widest = widest.expandedTo(itemDelegate()->sizeHint(option, lines.any_line(int(line))));
    }
    return widest;
  }

  void widen_to(int width) {
    width = std::min(width, horizontalHeader()->maximumSectionSize());
    if (width > columnWidth(0)) setColumnWidth(0, width);
  }

  // Finds the longest member lines of `table` on a thread of its own (here, if the system
  // gives none) and widens the column to them when done. The thread keeps the table alive
  // and outlives the view if need be; what it finds then goes nowhere. Should the scan fail
  // (out of memory), the column keeps its width.
  void scan_for_longest_lines(std::shared_ptr<const TextTable> table) {
    QObject::connect(&longest_lines_, &QFutureWatcherBase::finished, this, [this] {
      if (longest_lines_.future().resultCount() == 0) return;
      widen_to(widest_of(*lines_model(), longest_lines_.result()).width());
    });
    auto promise = std::make_shared<QPromise<std::vector<std::size_t>>>();
    longest_lines_.setFuture(promise->future());
    promise->start();
    const auto scan = [promise, table = std::move(table)] {
      try {
        promise->addResult(JsonLines(*table).longest_member_lines());
      } catch (const std::exception&) {
      }
      promise->finish();
    };
    std::thread scanner = try_start_thread(scan);
    if (scanner.joinable()) {
      scanner.detach();
    } else {
      scan();
    }
  }

  void fetch_in_background() {
    lines_model()->fetchMore(QModelIndex());
    if (!lines_model()->canFetchMore(QModelIndex())) fetch_timer_.stop();
  }

  // Takes every line that the model has not offered yet, with a busy cursor: for millions of
  // lines this takes a second or more.
  void fetch_all() {
    fetch_timer_.stop();
    if (!lines_model()->canFetchMore(QModelIndex())) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    lines_model()->fetch_all();
  }

  // The selected lines as runs in order, overlaps and neighbours merged; taken from the
  // selection's ranges, so that selecting millions of lines costs no index per line.
  std::vector<LineRun> selected_runs() const {
    std::vector<LineRun> runs;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
      if (!range.isValid()) continue;
      runs.push_back({std::size_t(range.top()), std::size_t(range.bottom()) + 1});
    }
    std::sort(runs.begin(), runs.end(),
              [](const LineRun& a, const LineRun& b) { return a.first < b.first; });
    std::vector<LineRun> merged;
    for (const LineRun& run : runs) {
      if (!merged.empty() && run.first <= merged.back().end) {
        merged.back().end = std::max(merged.back().end, run.end);
      } else {
        merged.push_back(run);
      }
    }
    return merged;
  }

  void copy_selected_lines() {
    const std::vector<LineRun> runs = selected_runs();
    if (runs.empty()) return;
    std::size_t line_count = 0;
    for (const LineRun& run : runs) line_count += run.end - run.first;
    const JsonLinesModel* model = lines_model();
    if (line_count <= QUIET_COPY_LINES) {
      copy_to_clipboard(join_lines(model->lines(), runs, {}));
      return;
    }

    // The windows redraw between pieces, but take no input, so that the selection stays as
    // it is and no second copy starts. Whatever else runs meanwhile may close this window:
    // the copy keeps the table and its lines of its own, and stops then.
    const std::shared_ptr<const TextTable> table = model->table();
    const JsonLines lines(*table);
    const QPointer<JsonLinesView> alive(this);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QByteArray text;
    bool out_of_memory = false;
    try {
      text = join_lines(lines, runs, [&alive] {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return !alive.isNull();
      });
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    QApplication::restoreOverrideCursor();
    if (alive.isNull()) return;
    if (out_of_memory) {
      QMessageBox::warning(this, QStringLiteral("Copy failed"),
                           QStringLiteral("Not enough memory to copy %1 lines.").arg(line_count));
      return;
    }
    copy_to_clipboard(std::move(text));
  }

  QTimer fetch_timer_;  // takes the next portion of lines between events
  QFutureWatcher<std::vector<std::size_t>> longest_lines_;
};

// The whole text in a read-only, unwrapped text edit with its own scroll bars, the cursor
// and the view at the first line and column.
QPlainTextEdit* make_text_edit(QWidget* parent, const TextTable& table) {
  auto* text_edit = new QPlainTextEdit(parent);
  text_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_edit->setReadOnly(true);
  // Read-only text is selectable by mouse only; the keyboard may select it too.
  text_edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_edit->document()->setUndoRedoEnabled(false);
  // Filled before the window is shown, so that no line is drawn while the text arrives.
  text_edit->setPlainText(QString::fromStdString(table_json_text(table)));
  text_edit->moveCursor(QTextCursor::Start);
  return text_edit;
}

// The text as a list of lines made on demand, the first one current and at the top of the
// view.
JsonLinesView* make_lines_view(QWidget* parent, std::shared_ptr<const TextTable> table,
                               std::size_t portion_lines) {
  auto* lines_view = new JsonLinesView(parent);
  lines_view->show_lines(new JsonLinesModel(std::move(table), portion_lines, lines_view));
  lines_view->selectionModel()->setCurrentIndex(lines_view->model()->index(0, 0),
                                                QItemSelectionModel::NoUpdate);
  lines_view->scrollToTop();
  return lines_view;
}

}  // namespace

QWidget* open_json_viewer(QWidget* owner, const QString& title,
                          std::shared_ptr<const TextTable> table) {
  return open_json_viewer(owner, title, std::move(table), MAX_TEXT_EDIT_LINES);
}

QWidget* open_json_viewer(QWidget* owner, const QString& title,
                          std::shared_ptr<const TextTable> table, std::size_t max_text_edit_lines) {
  return open_json_viewer(owner, title, std::move(table), max_text_edit_lines, LIST_PORTION_LINES);
}

QWidget* open_json_viewer(QWidget* owner, const QString& title,
                          std::shared_ptr<const TextTable> table, std::size_t max_text_edit_lines,
                          std::size_t list_portion_lines) {
  auto* win = new QWidget(owner, Qt::Window);
  win->setObjectName(QStringLiteral("json_viewer"));
  win->setAttribute(Qt::WA_DeleteOnClose);
  win->setWindowTitle(title);
  win->resize(VIEWER_WIDTH, VIEWER_HEIGHT);
  // Escape and the desktop's close keys (Ctrl+W among them) close the viewer.
  QList<QKeySequence> close_keys = QKeySequence::keyBindings(QKeySequence::Close);
  for (const QKeySequence& key :
       {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    if (!close_keys.contains(key)) close_keys.append(key);
  }
  for (const QKeySequence& key : close_keys) {
    QObject::connect(new QShortcut(key, win), &QShortcut::activated, win, &QWidget::close);
  }

  auto* window_layout = new QGridLayout(win);
  window_layout->setContentsMargins(0, 0, 0, 0);
  auto* container = new QWidget(win);
  container->setObjectName(QStringLiteral("container"));
  window_layout->addWidget(container, 0, 0);

  // Either form brings its own scroll bars (always shown by the list, as needed by the text
  // edit), kept at the right and the bottom with the corner between them empty; they follow
  // every move of the view and move it.
  auto* grid = new QGridLayout(container);
  grid->setContentsMargins(CONTAINER_MARGIN, CONTAINER_MARGIN, CONTAINER_MARGIN, CONTAINER_MARGIN);
  const std::size_t line_count = JsonLines(*table).line_count();
  QWidget* text_widget = line_count <= max_text_edit_lines
                             ? static_cast<QWidget*>(make_text_edit(container, *table))
                             : make_lines_view(container, std::move(table), list_portion_lines);
  text_widget->setObjectName(QStringLiteral("text_widget"));
  text_widget->setAccessibleName(title);
  grid->addWidget(text_widget, 0, 0);
  grid->setRowStretch(0, 1);
  grid->setColumnStretch(0, 1);

  win->show();
  return win;
}

}  // namespace mardevin
