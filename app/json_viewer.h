#pragma once
// The viewer window of test mode: one stored table shown as JSON text.

#include <QString>
#include <string>

class QWidget;

namespace mardevin {

// Opens a new, non-modal viewer window titled `title` that shows `json_text` (UTF-8) whole,
// read-only and unwrapped, with the view at its first line and column. The window belongs
// to `owner` (it closes with it) and deletes itself when the user closes it; nothing else
// refers to it. UI thread only. Returns the window, already shown.
//
// The text is shown as a list of lines (its `text_widget` is a QListView whose model gives
// one line per row), which stays quick for tables of millions of rows; the user can scroll,
// select lines and copy them, but not change them.
QWidget* open_json_viewer(QWidget* owner, const QString& title, std::string json_text);

}  // namespace mardevin
