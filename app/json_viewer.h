#pragma once
// The viewer window of test mode: one stored table shown as JSON text.

#include <QString>
#include <cstddef>
#include <memory>

#include "tradefiles/text_table.h"

class QWidget;

namespace mardevin {

// Opens a new, non-modal viewer window titled `title` that shows the JSON text of `table`
// (table_json_text) whole, read-only and unwrapped, with the view at its first line and
// column. The window keeps `table` alive and shows it as it is now. It belongs to `owner`
// (it closes with it) and deletes itself when the user closes it; nothing else refers to
// it. UI thread only. Returns the window, already shown.
//
// Its `text_widget` takes one of two forms, chosen by the number of lines of the text:
// - up to a fixed limit (about 4,000 ARTLEV rows), a read-only QPlainTextEdit that holds
//   the whole text, with the cursor at its start; the user can scroll, select and copy;
// - above it, a QTableView of one column without headers or grid, one row per line, each
//   made from the table when the view needs it. A text edit lays out a block per line before
//   it shows anything, which takes seconds for a few hundred thousand lines and minutes for
//   millions. The table holds no text; its rows are one line high, placed by arithmetic, but
//   it keeps 8 bytes for each, so it takes the lines in portions: the first before the
//   window is shown, the rest between the window's events (a few seconds for a million
//   ARTLEV rows, meanwhile the scroll bar grows), and all at once when the user selects all
//   or goes to the end. Its first screen shows at once, for a million ARTLEV rows too.
//   Every line is as wide as the widest one; for a long text the widest is looked for on a
//   thread of its own, and the column widens when it is found. The user can scroll, select
//   lines and copy them (Ctrl+C: the selected lines in order, joined by line feeds); a long
//   copy shows a busy cursor and keeps the windows drawn, but takes no input until it is done.
//   Typing text does not move to a line that begins with it.
// In neither form can the user change the text.
QWidget* open_json_viewer(QWidget* owner, const QString& title,
                          std::shared_ptr<const TextTable> table);

// As above, with the line limit of the text edit form given, and also the portion in which
// the list takes its lines; lets tests reach the list form and its portions with small
// tables.
QWidget* open_json_viewer(QWidget* owner, const QString& title,
                          std::shared_ptr<const TextTable> table, std::size_t max_text_edit_lines);
QWidget* open_json_viewer(QWidget* owner, const QString& title,
                          std::shared_ptr<const TextTable> table, std::size_t max_text_edit_lines,
                          std::size_t list_portion_lines);

}  // namespace mardevin
