#pragma once
// What the main window asks of the desktop and of the user outside its own widgets: the
// file choosers, the save dialog, the message boxes and opening a file with the
// application that the desktop associates with it.
//
// UiServices does this with the real Qt dialogs and the platform's opener. A test replaces
// it by a subclass with scripted answers, so that nothing blocks on a modal dialog and no
// application is started. Every method is called on the UI thread only and waits until
// the user or the desktop has answered.

#include <QString>
#include <QStringList>

class QWidget;

namespace mardevin {

enum class BoxIcon { information, error };

// How the desktop answered a request to open a file.
struct DesktopOpenResult {
  bool accepted = false;
  QString error;  // the desktop's own text when the request failed
};

class UiServices {
 public:
  virtual ~UiServices() = default;

  // The platform's open-file dialog, modal to `parent`. `filters` is Qt's filter list
  // ("ZIP files (*.zip);;All files (*.*)"), the first one selected. An empty result means
  // the user cancelled.
  virtual QString choose_open_file(QWidget* parent, const QString& title, const QString& filters);

  // The platform's save-file dialog, modal to `parent`, starting in `folder` with
  // `file_name` filled in; a name typed without extension gets `default_suffix`, and an
  // existing file needs the user's confirmation. An empty result means cancelled.
  virtual QString choose_save_file(QWidget* parent, const QString& title, const QString& filters,
                                   const QString& default_suffix, const QString& folder,
                                   const QString& file_name);

  // A modal message box with one OK button; returns when the user has closed it.
  virtual void show_message(QWidget* parent, BoxIcon icon, const QString& title,
                            const QString& text);

  // Asks the desktop to open `path` with the application associated with its type: the
  // shell's default action on Windows, `open` on macOS, `xdg-open` elsewhere.
  virtual DesktopOpenResult open_with_desktop(const QString& path);
};

#ifndef _WIN32
// Runs a desktop opener such as xdg-open and waits up to `wait_ms` for its verdict, while
// the windows keep redrawing (user input waits). The request counts as accepted when the
// opener exits with code 0 or is still running at the deadline (some openers stay in the
// foreground with the application they started). Otherwise the error is the opener's last
// line on standard error and its exit code, or why it could not be started.
DesktopOpenResult run_desktop_opener(const QString& program, const QStringList& arguments,
                                     int wait_ms);
#endif

}  // namespace mardevin
