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
// - above it, a QListView with one item per line, each made from the table when the view
//   needs it. A text edit lays out a block per line before it shows anything, which takes
//   seconds for a few hundred thousand lines and minutes for millions; the list holds no
//   text and shows its first lines at once, for a million ARTLEV rows too. Every line is
//   as wide as the widest one. The user can scroll, select lines and copy them (Ctrl+C:
//   the selected lines in order, joined by line feeds); a long copy shows a busy cursor
//   and keeps the windows drawn, but takes no input until it is done.
// In neither form can the user change the text.
QWidget* open_json_viewer(QWidget* owner, const QString& title,
                          std::shared_ptr<const TextTable> table);

// As above, with the line limit of the text edit form given; lets tests reach the list form
// with small tables.
QWidget* open_json_viewer(QWidget* owner, const QString& title,
                          std::shared_ptr<const TextTable> table, std::size_t max_text_edit_lines);

}  // namespace mardevin
