// Mardevin's desktop program: reads the test-mode switch once, shows the main window and
// runs the event loop until the user closes it.

#include <QApplication>
#include <QByteArray>
#include <cstdlib>

#include "core/inputs.h"
#include "app/main_window.h"

int main(int argc, char* argv[]) {
  // Read once, before anything else; an unset variable counts as "0".
  const char* const kTestModeVariable = "ARTLEV_UI_TEST_MODE";
  const QByteArray test_mode_value = qgetenv(kTestModeVariable);
  const bool test_mode = mardevin::test_mode_from(
      qEnvironmentVariableIsSet(kTestModeVariable) ? test_mode_value.constData() : nullptr);

  QApplication application(argc, argv);
  mardevin::App window(test_mode);
  window.show();
  const int status = application.exec();

  // An export worker may still be reading or writing. It owns its queue and paths, but
  // library state torn down by static destruction (allocators, locales, the workbook
  // writer's globals) is shared; ending the process here skips every destructor, so
  // nothing can be destroyed under the worker. A half-written workbook is left as it is.
  if (mardevin::App::running_export_workers() > 0) std::quick_exit(status);
  return status;
}
