#pragma once
// The viewer window of test mode: one stored table shown as JSON text.

#include <QString>
#include <cstddef>
#include <string>

class QWidget;

namespace mardevin {

// Opens a new, non-modal viewer window titled `title` that shows `json_text` (UTF-8) whole,
// read-only and unwrapped, with the view at its first line and column. The window belongs
// to `owner` (it closes with it) and deletes itself when the user closes it; nothing else
// refers to it. UI thread only. Returns the window, already shown.
//
// Its `text_widget` takes one of two forms, chosen by the number of lines of the text:
// - up to a fixed limit (about 4,000 ARTLEV rows), a read-only QPlainTextEdit that holds
//   the whole text, with the cursor at its start; the user can scroll, select and copy;
// - above it, a QListView whose model gives one line per row. A text edit lays out a block
//   per line before it shows anything, which takes seconds for a few hundred thousand
//   lines and minutes for millions; the list opens any size quickly. The user can scroll,
//   select lines and copy them.
// In neither form can the user change the text.
QWidget* open_json_viewer(QWidget* owner, const QString& title, std::string json_text);

// As above, with the line limit of the text edit form given; lets tests reach the list form
// with small texts.
QWidget* open_json_viewer(QWidget* owner, const QString& title, std::string json_text,
                          std::size_t max_text_edit_lines);

}  // namespace mardevin
