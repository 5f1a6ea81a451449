#include "app/json_viewer.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStringDecoder>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "tradefiles/huge_pages.h"

namespace mardevin {

namespace {

// Texts of up to this many lines (4,166 ARTLEV rows of 48 lines) are shown in a text edit,
// longer ones as a list of lines. A text edit builds a text block per line before it shows
// anything, so that it opens 200,000 lines in 1.5 to 2 seconds on a two-core machine and
// 4.8 million lines (100,000 ARTLEV rows) in minutes.
constexpr std::size_t kMaxTextEditLines = 200'000;

constexpr int kViewerWidth = 980;
constexpr int kViewerHeight = 620;
constexpr int kContainerMargin = 8;
// The list lays out this many lines at a time (about 10 ms), the first ones before it is
// shown and the rest between the window's events, so that a text of millions of lines shows
// its first screen at once and can be scrolled to its end a few seconds later.
constexpr int kLayoutBatchLines = 1 << 17;

// A copy of up to this many lines is made at once; a longer one (the whole text of a large
// table takes seconds) shows a busy cursor and lets the windows redraw between pieces of
// this many lines (a few megabytes, some milliseconds each).
constexpr std::size_t kQuietCopyLines = 200'000;
constexpr std::size_t kCopyPieceLines = 1 << 16;

// Selected lines [first, end).
struct LineRun {
  std::size_t first;
  std::size_t end;
};

// The lines of `runs` (in order, disjoint) joined by line feeds, made from the table straight
// into one string sized once: UTF-8 never takes fewer bytes than UTF-16 takes code units.
// `keep_going` runs between pieces of lines; when it returns false the copy stops and gives
// an empty string.
QString join_lines(const JsonLines& lines, const std::vector<LineRun>& runs,
                   const std::function<bool()>& keep_going) {
  // Each pass goes through the runs a piece at a time.
  const auto for_each_piece = [&](const std::function<void(std::size_t, std::size_t)>& piece) {
    for (const LineRun& run : runs) {
      for (std::size_t first = run.first; first < run.end; first += kCopyPieceLines) {
        piece(first, std::min(run.end, first + kCopyPieceLines));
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
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text(static_cast<qsizetype>(decoder.requiredSpace(static_cast<qsizetype>(bytes))),
               Qt::Uninitialized);
  QChar* out = text.data();
  // A large copy takes gigabytes of fresh memory, which is first touched far faster in huge
  // pages, and with a second core for its back half.
  advise_huge_pages(out, static_cast<std::size_t>(text.size()) * sizeof(QChar));
  const BackHalfPrefault prefault(out, static_cast<std::size_t>(text.size()) * sizeof(QChar));
  std::string utf8;
  if (!for_each_piece([&](std::size_t first, std::size_t end) {
        utf8.clear();
        // Every piece but the first begins on a line of its own.
        if (first != runs.front().first) utf8 += '\n';
        lines.append_lines(utf8, first, end);
        out = decoder.appendToBuffer(out, QByteArrayView(utf8.data(), qsizetype(utf8.size())));
      })) {
    return {};
  }
  text.truncate(out - text.constData());
  return text;
}

// The JSON text of a table as a list of read-only lines, each made from the table when the
// view draws or copies it: the model holds no text, so that it is ready at once for a table
// of any size. Keeps the table alive.
class JsonLinesModel final : public QAbstractListModel {
 public:
  JsonLinesModel(std::shared_ptr<const TextTable> table, QObject* parent)
      : QAbstractListModel(parent), table_(std::move(table)), lines_(*table_) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    if (parent.isValid()) return 0;
    return static_cast<int>(std::min<std::size_t>(lines_.line_count(), INT_MAX));
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
      return QString::fromStdString(lines_.line(static_cast<std::size_t>(index.row())));
    }
    if (role == Qt::SizeHintRole && item_size_.isValid()) return item_size_;
    return {};
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  }

  const std::shared_ptr<const TextTable>& table() const { return table_; }
  const JsonLines& lines() const { return lines_; }

  // One size for every line, so that the view can lay out millions of them at once.
  void set_item_size(QSize size) { item_size_ = size; }

 private:
  std::shared_ptr<const TextTable> table_;
  JsonLines lines_;  // refers to *table_
  QSize item_size_;
};

// A list of text lines that the user can scroll, select and copy, but not change.
class JsonLinesView final : public QListView {
 public:
  explicit JsonLinesView(QWidget* parent) : QListView(parent) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    setUniformItemSizes(true);
    // The view keeps a position per line, found in batches between the window's events.
    setLayoutMode(QListView::Batched);
    setBatchSize(kLayoutBatchLines);
    // Scrolling by lines would copy every line's position at each change of the bars.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  }

  // Gives every line the width of the widest one, so that nothing is cut off and the
  // horizontal bar reaches the end of the longest line. The widest line is looked for
  // among the longest member line of each column (in characters) and the bracket lines.
  void fit_lines_to_widest(JsonLinesModel& lines) {
    std::vector<std::size_t> candidates = lines.lines().longest_member_lines();
    candidates.push_back(0);
    if (lines.lines().line_count() > 1) candidates.push_back(1);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QSize widest(0, 0);
    for (std::size_t line : candidates) {
      if (line > INT_MAX) continue;
      widest = widest.expandedTo(itemDelegate()->sizeHint(option, lines.index(int(line))));
    }
    lines.set_item_size(widest);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Copy)) {
      copy_selected_lines();
      event->accept();
      return;
    }
    QListView::keyPressEvent(event);
  }

 private:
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
    const auto* model = static_cast<const JsonLinesModel*>(this->model());
    if (line_count <= kQuietCopyLines) {
      QGuiApplication::clipboard()->setText(join_lines(model->lines(), runs, {}));
      return;
    }

    // The windows redraw between pieces, but take no input, so that the selection stays as
    // it is and no second copy starts. Whatever else runs meanwhile may close this window:
    // the copy keeps the table and its lines of its own, and stops then.
    const std::shared_ptr<const TextTable> table = model->table();
    const JsonLines lines(*table);
    const QPointer<JsonLinesView> alive(this);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString text;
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
    QGuiApplication::clipboard()->setText(text);
  }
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
JsonLinesView* make_lines_view(QWidget* parent, std::shared_ptr<const TextTable> table) {
  auto* lines_view = new JsonLinesView(parent);
  auto* lines = new JsonLinesModel(std::move(table), lines_view);
  lines_view->fit_lines_to_widest(*lines);
  lines_view->setModel(lines);
  lines_view->selectionModel()->setCurrentIndex(lines->index(0), QItemSelectionModel::NoUpdate);
  lines_view->scrollToTop();
  return lines_view;
}

}  // namespace

QWidget* open_json_viewer(QWidget* owner, const QString& title,
                          std::shared_ptr<const TextTable> table) {
  return open_json_viewer(owner, title, std::move(table), kMaxTextEditLines);
}

QWidget* open_json_viewer(QWidget* owner, const QString& title,
                          std::shared_ptr<const TextTable> table, std::size_t max_text_edit_lines) {
  auto* win = new QWidget(owner, Qt::Window);
  win->setObjectName(QStringLiteral("json_viewer"));
  win->setAttribute(Qt::WA_DeleteOnClose);
  win->setWindowTitle(title);
  win->resize(kViewerWidth, kViewerHeight);

  auto* window_layout = new QGridLayout(win);
  window_layout->setContentsMargins(0, 0, 0, 0);
  auto* container = new QWidget(win);
  container->setObjectName(QStringLiteral("container"));
  window_layout->addWidget(container, 0, 0);

  // Either form brings its own scroll bars (always shown by the list, as needed by the text
  // edit), kept at the right and the bottom with the corner between them empty; they follow
  // every move of the view and move it.
  auto* grid = new QGridLayout(container);
  grid->setContentsMargins(kContainerMargin, kContainerMargin, kContainerMargin, kContainerMargin);
  const std::size_t line_count = JsonLines(*table).line_count();
  QWidget* text_widget = line_count <= max_text_edit_lines
                             ? static_cast<QWidget*>(make_text_edit(container, *table))
                             : make_lines_view(container, std::move(table));
  text_widget->setObjectName(QStringLiteral("text_widget"));
  text_widget->setAccessibleName(title);
  grid->addWidget(text_widget, 0, 0);
  grid->setRowStretch(0, 1);
  grid->setColumnStretch(0, 1);

  win->show();
  return win;
}

}  // namespace mardevin
