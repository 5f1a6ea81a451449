#include "app/ui_services.h"

#include <QFileDialog>
#include <QMessageBox>

#ifdef _WIN32
#include <QDir>
#include <string>

// windows.h first: the other Win32 headers rely on its definitions.
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>
#else
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#endif

namespace mardevin {

namespace {

#ifndef _WIN32
// How long the UI waits for xdg-open or open to say whether it found an application.
constexpr int OPENER_WAIT_MS = 2000;
#endif

#ifdef _WIN32
// The system's text for a Windows error as one line, with `file` in place of the "%1"
// that some texts hold ("%1 is not a valid Win32 application.").
QString system_error_text(DWORD code, const QString& file) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  QString text = length > 0 ? QString::fromWCharArray(buffer, static_cast<int>(length)).trimmed()
                            : QStringLiteral("Windows error %1").arg(code);
  if (buffer) LocalFree(buffer);
  text.replace(QStringLiteral("%1"), file);
  return text.simplified();
}
#endif

}  // namespace

QString UiServices::choose_open_file(QWidget* parent, const QString& title,
                                     const QString& filters) {
  return QFileDialog::getOpenFileName(parent, title, QString(), filters);
}

QString UiServices::choose_save_file(QWidget* parent, const QString& title, const QString& filters,
                                     const QString& default_suffix, const QString& folder,
                                     const QString& file_name) {
  QFileDialog dialog(parent, title, folder, filters);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(default_suffix);
  dialog.selectFile(file_name);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.first();
}

void UiServices::show_message(QWidget* parent, BoxIcon icon, const QString& title,
                              const QString& text) {
  if (icon == BoxIcon::error) {
    QMessageBox::critical(parent, title, text);
  } else {
    QMessageBox::information(parent, title, text);
  }
}

DesktopOpenResult UiServices::open_with_desktop(const QString& path) {
#ifdef _WIN32
  // The shell's default verb, as a double click in Explorer. Shell extensions may need COM.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
  SetLastError(0);
  const HINSTANCE result =
      ShellExecuteW(nullptr, nullptr, file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  const DWORD last_error = GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  const auto code = reinterpret_cast<INT_PTR>(result);
  if (code > 32) return {true, {}};
  // ShellExecuteW sets the thread's last error; its return value is the older, coarser code.
  const QString native_path = QString::fromStdWString(file);
  if (last_error != 0) return {false, system_error_text(last_error, native_path)};
  if (code == SE_ERR_NOASSOC) return {false, system_error_text(ERROR_NO_ASSOCIATION, native_path)};
  return {false, system_error_text(static_cast<DWORD>(code), native_path)};
#elif defined(__APPLE__)
  return run_desktop_opener(QStringLiteral("open"), {path}, OPENER_WAIT_MS);
#else
  return run_desktop_opener(QStringLiteral("xdg-open"), {path}, OPENER_WAIT_MS);
#endif
}

#ifndef _WIN32
DesktopOpenResult run_desktop_opener(const QString& program, const QStringList& arguments,
                                     int wait_ms) {
  // On the heap: an opener that is still running at the deadline must not be killed, which
  // is what destroying its QProcess would do. It deletes itself when it ends.
  auto* process = new QProcess;
  process->setProgram(program);
  process->setArguments(arguments);
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->start();
  if (!process->waitForStarted(wait_ms)) {
    const QString reason = process->errorString();
    delete process;
    return {false, QStringLiteral("%1 could not be started: %2").arg(program, reason)};
  }

  // Redraws and timers go on while waiting; the user's clicks and keys wait.
  QEventLoop loop;
  QObject::connect(process, &QProcess::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(wait_ms, &loop, &QEventLoop::quit);
  if (process->state() != QProcess::NotRunning) loop.exec(QEventLoop::ExcludeUserInputEvents);

  if (process->state() != QProcess::NotRunning) {
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    return {true, {}};
  }
  const QString error_output = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
  const bool crashed = process->exitStatus() == QProcess::CrashExit;
  const int exit_code = process->exitCode();
  delete process;
  if (crashed) return {false, QStringLiteral("%1 stopped unexpectedly").arg(program)};
  if (exit_code == 0) return {true, {}};

  const QString last_line = error_output.section(QLatin1Char('\n'), -1).trimmed();
  if (last_line.isEmpty()) {
    return {false, QStringLiteral("%1 exited with code %2").arg(program).arg(exit_code)};
  }
  return {false, QStringLiteral("%1 (exit code %2)").arg(last_line).arg(exit_code)};
}
#endif

}  // namespace mardevin
