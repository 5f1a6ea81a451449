#include "app/json_viewer.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cstddef>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

namespace mardevin {

namespace {

// Texts of up to this many lines (4,166 ARTLEV rows of 48 lines) are shown in a text edit,
// longer ones as a list of lines. A text edit builds a text block per line before it shows
// anything, so that it opens 200,000 lines in 1.5 to 2 seconds on a two-core machine and
// 4.8 million lines (100,000 ARTLEV rows) in minutes; the list opens the latter in about
// one second.
constexpr std::size_t kMaxTextEditLines = 200'000;

constexpr int kViewerWidth = 980;
constexpr int kViewerHeight = 620;
constexpr int kContainerMargin = 8;
// The widest line is looked for among this many of the longest lines (in bytes), so that
// measuring stays cheap for millions of lines.
constexpr std::size_t kWidthCandidates = 64;

// The JSON text as a list of read-only lines: the UTF-8 text once, and where each line
// starts. A line becomes a QString only when the view draws or copies it. A text document
// would build a formatted block per line first: for 100,000 ARTLEV rows (4.8 million lines)
// that takes minutes, where this model and its view take seconds.
class JsonLinesModel final : public QAbstractListModel {
 public:
  JsonLinesModel(std::string text, QObject* parent)
      : QAbstractListModel(parent), text_(std::move(text)) {
    line_starts_.reserve(static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n')) +
                         1);
    line_starts_.push_back(0);
    for (std::size_t at = text_.find('\n'); at != std::string::npos;
         at = text_.find('\n', at + 1)) {
      line_starts_.push_back(at + 1);
    }
  }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    if (parent.isValid()) return 0;
    return static_cast<int>(std::min<std::size_t>(line_starts_.size(), INT_MAX));
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return line(index.row());
    if (role == Qt::SizeHintRole && item_size_.isValid()) return item_size_;
    return {};
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  }

  QString line(int row) const {
    const std::size_t begin = line_starts_[static_cast<std::size_t>(row)];
    const std::size_t end = static_cast<std::size_t>(row) + 1 < line_starts_.size()
                                ? line_starts_[static_cast<std::size_t>(row) + 1] - 1
                                : text_.size();
    return QString::fromUtf8(text_.data() + begin, static_cast<qsizetype>(end - begin));
  }

  // The rows of the longest lines in bytes, at most `count` of them.
  std::vector<int> longest_rows(std::size_t count) const {
    using Entry = std::pair<std::size_t, int>;  // length, row
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> shortest_on_top;
    for (int row = 0; row < rowCount(); ++row) {
      const std::size_t next = static_cast<std::size_t>(row) + 1 < line_starts_.size()
                                   ? line_starts_[static_cast<std::size_t>(row) + 1]
                                   : text_.size() + 1;
      const std::size_t length = next - line_starts_[static_cast<std::size_t>(row)];
      if (shortest_on_top.size() == count && length <= shortest_on_top.top().first) continue;
      shortest_on_top.emplace(length, row);
      if (shortest_on_top.size() > count) shortest_on_top.pop();
    }
    std::vector<int> rows;
    for (; !shortest_on_top.empty(); shortest_on_top.pop()) {
      rows.push_back(shortest_on_top.top().second);
    }
    return rows;
  }

  // One size for every line, so that the view can lay out millions of them at once.
  void set_item_size(QSize size) { item_size_ = size; }

 private:
  std::string text_;
  std::vector<std::size_t> line_starts_;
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
    setLayoutMode(QListView::SinglePass);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  }

  // Gives every line the width of the widest one, so that nothing is cut off and the
  // horizontal bar reaches the end of the longest line.
  void fit_lines_to_widest(JsonLinesModel& lines) {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QSize widest(0, 0);
    for (int row : lines.longest_rows(kWidthCandidates)) {
      widest = widest.expandedTo(itemDelegate()->sizeHint(option, lines.index(row)));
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
  void copy_selected_lines() {
    QModelIndexList selected = selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return;
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    lines.reserve(selected.size());
    for (const QModelIndex& index : selected) lines << index.data().toString();
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
  }
};

// The whole text in a read-only, unwrapped text edit with its own scroll bars, the cursor
// and the view at the first line and column.
QPlainTextEdit* make_text_edit(QWidget* parent, const std::string& json_text) {
  auto* text_edit = new QPlainTextEdit(parent);
  text_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_edit->setReadOnly(true);
  // Read-only text is selectable by mouse only; the keyboard may select it too.
  text_edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_edit->document()->setUndoRedoEnabled(false);
  // Filled before the window is shown, so that no line is drawn while the text arrives.
  text_edit->setPlainText(
      QString::fromUtf8(json_text.data(), static_cast<qsizetype>(json_text.size())));
  text_edit->moveCursor(QTextCursor::Start);
  return text_edit;
}

// The whole text as a list of lines, the first one current and at the top of the view.
JsonLinesView* make_lines_view(QWidget* parent, std::string json_text) {
  auto* lines_view = new JsonLinesView(parent);
  auto* lines = new JsonLinesModel(std::move(json_text), lines_view);
  lines_view->fit_lines_to_widest(*lines);
  lines_view->setModel(lines);
  lines_view->selectionModel()->setCurrentIndex(lines->index(0), QItemSelectionModel::NoUpdate);
  lines_view->scrollToTop();
  return lines_view;
}

}  // namespace

QWidget* open_json_viewer(QWidget* owner, const QString& title, std::string json_text) {
  return open_json_viewer(owner, title, std::move(json_text), kMaxTextEditLines);
}

QWidget* open_json_viewer(QWidget* owner, const QString& title, std::string json_text,
                          std::size_t max_text_edit_lines) {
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
  const std::size_t line_count =
      static_cast<std::size_t>(std::count(json_text.begin(), json_text.end(), '\n')) + 1;
  QWidget* text_widget = line_count <= max_text_edit_lines
                             ? static_cast<QWidget*>(make_text_edit(container, json_text))
                             : make_lines_view(container, std::move(json_text));
  text_widget->setObjectName(QStringLiteral("text_widget"));
  text_widget->setAccessibleName(title);
  grid->addWidget(text_widget, 0, 0);
  grid->setRowStretch(0, 1);
  grid->setColumnStretch(0, 1);

  win->show();
  return win;
}

}  // namespace mardevin
