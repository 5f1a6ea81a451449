// Mardevin's desktop program: reads the test-mode switch once, shows the main window and
// runs the event loop until the user closes it.

#include <QApplication>
#include <QByteArray>
#include <cstdlib>

#include "app/app_icon.h"
#include "app/main_window.h"
#include "core/inputs.h"
#include "core/standard_streams.h"
#include "core/version.h"
#include "xlsx/replacing_file.h"

int main(int argc, char* argv[]) {
  // Before anything is opened: no file of ours may become standard output or error.
  mardevin::open_closed_standard_streams();

  // Read once, before anything else; an unset variable counts as "0".
  const char* const TEST_MODE_VARIABLE = "ARTLEV_UI_TEST_MODE";
  const QByteArray test_mode_value = qgetenv(TEST_MODE_VARIABLE);
  const bool test_mode = mardevin::test_mode_from(
      qEnvironmentVariableIsSet(TEST_MODE_VARIABLE) ? test_mode_value.constData() : nullptr);

  // Ctrl+C or a kill during an export leaves no half-written workbook behind.
  mardevin::xlsx::remove_unfinished_files_on_interrupt();

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Mardevin"));
  QApplication::setDesktopFileName(QStringLiteral("mardevin"));  // app/mardevin.desktop
  QApplication::setApplicationVersion(
      QString::fromUtf8(mardevin::PROGRAM_VERSION.data(), mardevin::PROGRAM_VERSION.size()));
  // Every window, the viewers included, and the taskbar show the program's icon.
  QApplication::setWindowIcon(mardevin::application_icon());
  mardevin::App window(test_mode);
  window.show_inside_screen();
  const int status = application.exec();

  // An export worker may still be reading or writing. It owns its queue and paths, but
  // library state torn down by static destruction (allocators, the C runtime's streams)
  // is shared; ending the process here skips every destructor and exit handler, so
  // nothing can be destroyed under the worker. std::_Exit does this on every platform
  // (std::quick_exit is missing from the C runtime that mingw-w64 builds against). The
  // workbook being written never reaches its path, and its temporary file is removed here.
  if (mardevin::App::running_export_workers() > 0) {
    mardevin::xlsx::remove_unfinished_files();
    std::_Exit(status);
  }
  return status;
}
