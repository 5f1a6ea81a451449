// The main window as a user meets it: inputs, commands, the log, the background export and
// the JSON viewer. Dialogs, message boxes and the desktop opener are scripted through
// UiServices, so nothing blocks; everything else is real, down to the files on disk.

#include "app/main_window.h"

#include <zip.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app_icon.h"
#include "app/json_viewer.h"
#include "app/ui_services.h"
#include "core/export_job.h"
#include "core/json_text.h"
#include "tradefiles/layouts.h"

namespace mardevin {
namespace {

// Generous: an export of a few rows takes milliseconds, but CI machines are shared.
constexpr int EXPORT_TIMEOUT_MS = 30000;

// Screens of known sizes for the offscreen platform, whose own screen is 800 by 800: the
// first, primary one large; one of 1600 by 1000 pixels at a scale of 2 (800 by 500 in the
// window's units); one smaller than the window's minimum size.
constexpr const char* OFFSCREEN_SCREENS = R"({"screens": [
  {"name": "large", "x": 0, "y": 0, "width": 1920, "height": 1080},
  {"name": "scaled", "x": 1920, "y": 0, "width": 1600, "height": 1000,
   "logicalDpi": 192, "logicalBaseDpi": 96},
  {"name": "small", "x": 3520, "y": 0, "width": 700, "height": 420}]})";

// One message box as the user saw it, with the window's state at that moment.
struct RecordedBox {
  BoxIcon icon;
  QString title;
  QString text;
  bool export_button_enabled;
  bool default_cursor;  // the window's, and the I-beam over the entries and the log
  QString focus;        // the object name of the window's focus widget
};

// One request for a save path, kept field by field so that a test can check the suggested folder
// and file name separately. The chooser for opening needs less and is recorded as a single string
// instead.
struct SaveDialogCall {
  QString title;
  QString filters;
  QString default_suffix;
  QString folder;
  QString file_name;
};

// Where the user types in the main window: the two entries and the log's text area.
QList<QWidget*> text_areas(const QWidget& window) {
  // The log contributes its viewport, because a QPlainTextEdit is a scroll area and the mouse
  // rests on its viewport, which has a cursor of its own. The log widget must exist, as it is
  // dereferenced here. The two entries are returned as found, so an object name that changes in
  // the window has to change here too.
  return {window.findChild<QLineEdit*>(QStringLiteral("zip_path_edit")),
          window.findChild<QLineEdit*>(QStringLiteral("icc_path_edit")),
          window.findChild<QPlainTextEdit*>(QStringLiteral("log_text"))->viewport()};
}

// Answers every dialog from a script and records what was asked.
class ScriptedServices : public UiServices {
 public:
  QString open_answer;  // empty: the user cancels
  QStringList open_calls;
  QString save_answer;  // empty: the user cancels
  QList<SaveDialogCall> save_calls;
  QList<RecordedBox> boxes;
  DesktopOpenResult open_result{true, {}};
  QStringList opened_paths;

  // Title and filters are joined with " | " into one string, so a test can compare a whole
  // sequence of calls with one QStringList. The answer stays in force until a test changes it: two
  // requests in a row get the same path.
  QString choose_open_file(QWidget*, const QString& title, const QString& filters) override {
    open_calls << title + QStringLiteral(" | ") + filters;
    return open_answer;
  }

  QString choose_save_file(QWidget*, const QString& title, const QString& filters,
                           const QString& default_suffix, const QString& folder,
                           const QString& file_name) override {
    save_calls.append({title, filters, default_suffix, folder, file_name});
    return save_answer;
  }

  // Returns at once where a real box would wait for the user. What the user would see while the
  // box is open must therefore be captured here: by the time a test looks at the window, the code
  // after the box has already run. The parent has to be the main window, since the button and the
  // text areas are looked up in it and dereferenced.
  void show_message(QWidget* parent, BoxIcon icon, const QString& title,
                    const QString& text) override {
    const auto* button = parent->findChild<QPushButton*>(QStringLiteral("export_btn"));
    // One flag covers four cursors: the window must show the arrow, and both entries and the log
    // the I-beam. A busy cursor left on just one of them makes it false.
    bool default_cursor = parent->cursor().shape() == Qt::ArrowCursor;
    for (const QWidget* text_area : text_areas(*parent)) {
      default_cursor = default_cursor && text_area->cursor().shape() == Qt::IBeamCursor;
    }
    // This is the focus widget inside the window, which Qt keeps even while the window is not the
    // active one. Tests that look at the recorded focus therefore do not depend on the desktop
    // giving the window the keyboard.
    const QWidget* focus = parent->focusWidget();
    boxes.append({icon, title, text, button->isEnabled(), default_cursor,
                  focus ? focus->objectName() : QString()});
  }

  // Nothing is launched. The path is noted and the scripted result returned, which is a success
  // unless a test replaces open_result.
  DesktopOpenResult open_with_desktop(const QString& path) override {
    opened_paths << path;
    return open_result;
  }
};

// A record of `layout` with the given fields filled in (ASCII values) and spaces elsewhere.
template <std::size_t N>
std::string record(const std::array<LayoutField, N>& layout,
                   const std::map<std::string, std::string>& values) {
  // The line gets its full length in spaces first, taken from the end of the last field, so the
  // layout's last field must be the one that ends furthest right. Keys in the map that match no
  // field name are ignored, so a misspelled one leaves its field blank without an error.
  std::string line(static_cast<std::size_t>(layout.back().end), ' ');
  for (const LayoutField& field : layout) {
    const auto found = values.find(std::string(field.name));
    if (found == values.end()) continue;
    // Field positions count from 1 and include both ends. A field with begin 3 and end 5 is 5 - 3
    // + 1 = 3 characters wide and starts at index 3 - 1 = 2 of the string.
    const auto width = static_cast<std::size_t>(field.end - field.begin + 1);
    // A value longer than its field is cut, so it cannot run into the next one. A shorter one
    // stands at the left with the spaces of the blank line behind it, because replace() below
    // overwrites just as many characters as the value has. The record keeps its length either way.
    const std::string value = found->second.substr(0, width);
    line.replace(static_cast<std::size_t>(field.begin - 1), value.size(), value);
  }
  return line;
}

// An ARTLEV text of `count` articles ART001... in discount group G1, gross price 100.00.
std::string artlev_text(int count, const std::string& prefix = "ART") {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    // The number is padded to three digits: 7 gives ART007. icc_text() builds its codes in the
    // same way, so with equal prefixes article i here and condition i there match, and the smaller
    // of the two counts is the number of matches to expect.
    const std::string code = prefix + QString::number(i).rightJustified(3, '0').toStdString();
    text += record(ARTLEV_LAYOUT, {{"Mutatiecode", "N"},
                                   {"Artikelcode_leverancier", code},
                                   {"Artikelomschrijving", "Article " + code},
                                   {"Bruto_prijs", "0000000001000000"},
                                   {"Kortingsgroep", "G1"}}) +
            "\r\n";
  }
  return text;
}

// An ICC text with one condition per article number ART001..., 10% off.
std::string icc_text(int count, const std::string& prefix = "ART") {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    const std::string code = prefix + QString::number(i).rightJustified(3, '0').toStdString();
    // These lines end in a bare line feed, while the ARTLEV records end in a carriage return and a
    // line feed. The two builders thus feed both kinds of line end to the readers.
    text += record(ICC_LAYOUT, {{"Artikelnummer", code}, {"Korting_1", "01000"}}) + "\n";
  }
  return text;
}

// The QVERIFY and QCOMPARE macros leave the function they stand in, so a failure here records the
// test as failed and returns to the caller, which goes on. The members are added in the order of
// the map, sorted by name, not in the order the caller lists them.
void write_zip(const QString& path, const std::map<std::string, std::string>& members) {
  int error = 0;
  // ZIP_TRUNCATE drops the content of an archive that already exists at the path, so the result
  // holds just the given members.
  zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  QVERIFY2(archive != nullptr, "cannot create the test archive");
  for (const auto& [name, content] : members) {
    // The last argument, 0, tells libzip not to free the buffer, which belongs to the map. Once
    // zip_file_add() below succeeds, the source belongs to the archive, so it is not released
    // here.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    QVERIFY(source != nullptr);
    QVERIFY(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) >= 0);
  }
  QCOMPARE(zip_close(archive), 0);  // copies the buffers, which must live until here
}

// The file is opened without the Text flag, so the bytes arrive unchanged: on Windows, too, a "\n"
// in the content stays a single line feed.
void write_file(const QString& path, const std::string& content) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(content.data(), static_cast<qint64>(content.size())),
           static_cast<qint64>(content.size()));
}

// Each logged line ends in a line feed, so one is taken off before splitting: "a\nb\n" becomes the
// two lines a and b, not three. An empty log needs its own case, because splitting an empty string
// gives a list with one empty string, and isEmpty() on that would be false.
QStringList log_lines(const App& window) {
  QString text = window.findChild<QPlainTextEdit*>(QStringLiteral("log_text"))->toPlainText();
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Gives null for a name the window does not have. Callers use the result straight away, so the
// names must be those of the window's two entries.
QLineEdit* edit(const App& window, const char* name) {
  return window.findChild<QLineEdit*>(QString::fromLatin1(name));
}

// Reads the buttons from the layout, whose order is the one on screen, while the order of child
// objects would be that of their creation. Spacers have no widget; the cast of their null pointer
// gives null and they are passed over.
QStringList action_button_texts(const App& window) {
  QStringList texts;
  const QLayout* layout = window.findChild<QWidget*>(QStringLiteral("actions"))->layout();
  for (int i = 0; i < layout->count(); ++i) {
    if (const auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget())) {
      texts << button->text();
    }
  }
  return texts;
}

// The whole text of a viewer as its text edit holds it, or line by line as its list shows it.
QString viewer_text(const QWidget* viewer) {
  // Both forms of the viewer use the object name "text_widget", so the class decides which one
  // this is. For a list the text is put together from the rows the model holds at this moment: a
  // list that is still taking its lines in portions gives just the beginning, so a test must wait
  // for the full row count first.
  if (const auto* edit = viewer->findChild<QPlainTextEdit*>(QStringLiteral("text_widget"))) {
    return edit->toPlainText();
  }
  const auto* view = viewer->findChild<QAbstractItemView*>(QStringLiteral("text_widget"));
  const QAbstractItemModel* lines = view->model();
  QStringList text;
  for (int row = 0; row < lines->rowCount(); ++row) text << lines->index(row, 0).data().toString();
  return text.join(QLatin1Char('\n'));
}

// Viewers opened from the window are its direct children, which is also why they go away with it.
// One opened with a null parent does not appear here.
QList<QWidget*> viewer_windows(const App& window) {
  return window.findChildren<QWidget*>(QStringLiteral("json_viewer"), Qt::FindDirectChildrenOnly);
}

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data runs before its
// namesake and supplies the rows, and the namesake then runs once per row, reading them with
// QFETCH by column name. The tests share the input files made in initTestCase() but no window:
// each builds its own, with its own script, so they do not depend on one another's order.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  // The folder and what is in it are removed when the test object is destroyed. Inputs and
  // exported workbooks both go here, so a test that writes a file needs a name no other test
  // relies on.
  QTemporaryDir dir_;
  QString good_zip_;   // 5 articles
  QString good_icc_;   // 5 matching conditions
  QString other_icc_;  // 2 conditions that match none of the articles
  QString blank_zip_;  // ARTLEV.txt of blank lines only
  QString blank_icc_;
  QString no_member_zip_;  // no ARTLEV.txt inside
  QString three_zip_;      // 3 articles, under a folder and in other letter case

  // Ownership of the script goes to the window, and the caller gets a plain pointer to it to set
  // answers and read records. That pointer is good as long as the window lives: after
  // window.reset() a test must not touch it.
  std::unique_ptr<App> make_window(bool test_mode, ScriptedServices** services) {
    auto scripted = std::make_unique<ScriptedServices>();
    *services = scripted.get();
    auto window = std::make_unique<App>(test_mode, std::move(scripted));
    window->show_inside_screen();
    return window;
  }

  void set_inputs(const App& window, const QString& zip, const QString& icc) {
    edit(window, "zip_path_edit")->setText(zip);
    edit(window, "icc_path_edit")->setText(icc);
  }

  QString today() const { return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")); }

 private slots:
  // Qt Test calls this once before the other slots, and if it fails none of them runs. The row
  // counts in the tests follow from the files written here, so a changed count has to be followed
  // up there.
  void initTestCase() {
    QVERIFY(dir_.isValid());
    good_zip_ = dir_.filePath(QStringLiteral("good.zip"));
    good_icc_ = dir_.filePath(QStringLiteral("cond.txt"));
    other_icc_ = dir_.filePath(QStringLiteral("other.icc"));
    blank_zip_ = dir_.filePath(QStringLiteral("blank.zip"));
    blank_icc_ = dir_.filePath(QStringLiteral("blank.txt"));
    no_member_zip_ = dir_.filePath(QStringLiteral("nomember.zip"));
    three_zip_ = dir_.filePath(QStringLiteral("three.zip"));
    // The archive holds a second member besides ARTLEV.txt, so the right one has to be found by
    // name and not by being the sole entry.
    write_zip(good_zip_, {{"readme.txt", "hello"}, {"ARTLEV.txt", artlev_text(5)}});
    write_file(good_icc_, icc_text(5));
    // The prefix OTH gives the codes OTH001 and OTH002. Both records parse like the others, so an
    // export with this file gets as far as matching and fails there, against ART001 to ART005.
    write_file(other_icc_, icc_text(2, "OTH"));
    write_zip(blank_zip_, {{"ARTLEV.txt", "   \r\n\t\r\n"}});
    write_file(blank_icc_, "\n   \n\n");
    // ARTLEV.csv holds two proper records, so the name alone makes the archive unsuitable. The
    // name "docs/" ends in a slash, which in a ZIP file marks a folder.
    write_zip(no_member_zip_, {{"ARTLEV.csv", artlev_text(2)}, {"docs/", ""}});
    write_zip(three_zip_, {{"data/artlev.TXT", artlev_text(3, "THR")}});
  }

  void window_shows_its_title_and_sizes() {
    ScriptedServices* services = nullptr;
    const auto window = make_window(false, &services);
    QCOMPARE(window->windowTitle(), QStringLiteral("Mardevin"));
    // This size needs a screen with room for it. The offscreen platform's own 800 by 800 screen is
    // narrower than 860, which is why main() puts a large primary screen in its place.
    QCOMPARE(window->size(), QSize(860, 560));
    QCOMPARE(window->minimumSize(), QSize(760, 460));
  }

  // Every fixed text of the window, and the labels name their entries for assistive tools.
  void window_shows_its_fixed_texts_and_names_its_entries() {
    ScriptedServices* services = nullptr;
    const auto window = make_window(false, &services);
    const auto* title = window->findChild<QLabel*>(QStringLiteral("title_label"));
    QCOMPARE(title->text(), QStringLiteral("Mardevin"));
    // This is the family the font asks for, whether or not it is installed; QFontInfo below tells
    // which one is really used. value(0) gives an empty string for an empty list, where indexing
    // would abort the test.
    QCOMPARE(title->font().families().value(0), QStringLiteral("Segoe UI"));
    QCOMPARE(title->font().pointSize(), 11);
    QVERIFY(title->font().bold());
    if (!QFontDatabase::hasFamily(QStringLiteral("Segoe UI"))) {
      // The desktop's own family stands in, not what the system matches to an unknown name.
      QCOMPARE(QFontInfo(title->font()).family(), QFontInfo(QApplication::font()).family());
    }

    QStringList labels;
    // The complete list is compared, in the order in which the labels are found, so an added,
    // renamed or moved label fails here as well.
    for (const QLabel* label : window->findChildren<QLabel*>()) labels << label->text();
    QCOMPARE(labels, (QStringList{QStringLiteral("Mardevin"), QStringLiteral("ZIP file (PAB):"),
                                  QStringLiteral("ICC file (.txt):"), QStringLiteral("Log:")}));
    for (const char* browse : {"zip_browse_btn", "icc_browse_btn"}) {
      QCOMPARE(window->findChild<QPushButton*>(QString::fromLatin1(browse))->text(),
               QStringLiteral("Browse..."));
    }

    const std::pair<const char*, QString> named_entries[] = {
        {"zip_path_edit", QStringLiteral("ZIP file (PAB):")},
        {"icc_path_edit", QStringLiteral("ICC file (.txt):")}};
    for (const auto& [name, label_text] : named_entries) {
      QLineEdit* entry = edit(*window, name);
      const QLabel* label = nullptr;
      for (const QLabel* candidate : window->findChildren<QLabel*>()) {
        if (candidate->text() == label_text) label = candidate;
      }
      // The buddy link is what gives an entry its accessible name: the expected name is the
      // label's text, colon included. An entry added without a buddy would reach a screen reader
      // without a name.
      QCOMPARE(label->buddy(), entry);
      // The interface is kept by QAccessible itself, so it is not deleted here.
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(entry);
      QVERIFY(accessible != nullptr);
      QCOMPARE(accessible->text(QAccessible::Name), label_text);
    }
  }

  // The window opens wholly inside the screen's free area: at its own size where it fits,
  // else as large as fits and centred; its minimum shrinks only on a screen smaller than it.
  void window_opens_inside_the_screen_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QSize>("logical_screen");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<bool>("keeps_minimum");
    QTest::newRow("large") << "large" << QSize(1920, 1080) << true << true;
    // At a scale of 2 the screen measures 1600 / 2 = 800 by 1000 / 2 = 500 units. The normal 860
    // by 560 does not fit, but the minimum of 760 by 460 does, so the size gives way and the
    // minimum stays. On the small screen 700 is less than 760 and 420 less than 460, so there the
    // minimum has to shrink as well.
    QTest::newRow("1600x1000 at 200 %") << "scaled" << QSize(800, 500) << false << true;
    QTest::newRow("smaller than the minimum") << "small" << QSize(700, 420) << false << false;
  }

  void window_opens_inside_the_screen() {
    QFETCH(QString, screen);
    QFETCH(QSize, logical_screen);
    QFETCH(bool, fits);
    QFETCH(bool, keeps_minimum);
    QScreen* target = nullptr;
    for (QScreen* candidate : QGuiApplication::screens()) {
      if (candidate->name() == screen) target = candidate;
    }
    // The screens come from the configuration main() writes, and main() does so just for the
    // offscreen platform. On a real desktop no screen has these names, and the row is skipped
    // rather than failed.
    if (!target) QSKIP("needs the offscreen platform's screens of this test");
    QCOMPARE(target->geometry().size(), logical_screen);

    // The window is built directly because make_window() shows it at once. Here it first has to be
    // put on the target screen, so that show_inside_screen() measures that one and not the
    // primary.
    App window(false, std::make_unique<ScriptedServices>());
    window.setScreen(target);
    window.move(target->geometry().topLeft());
    window.show_inside_screen();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.screen(), target);
    const QRect available = target->availableGeometry();
    // The frame is added by the window system, and its margins are known once the window is on
    // screen, hence the wait above. What remains of the free area without the frame is the largest
    // size the window itself can take.
    const QMargins frame = window.windowHandle()->frameMargins();
    const QSize room = available.size().shrunkBy(frame);
    // boundedTo() takes the smaller width and the smaller height, each on its own. On the scaled
    // screen, with no frame and the whole screen free, the room is 800 by 500, and 860 by 560
    // becomes 800 by 500.
    QCOMPARE(window.size(), fits ? QSize(860, 560) : QSize(860, 560).boundedTo(room));
    QCOMPARE(window.minimumSize(), keeps_minimum ? QSize(760, 460) : room);
    if (!fits) {
      QVERIFY2(available.contains(window.frameGeometry()),
               qPrintable(QStringLiteral("%1 outside %2")
                              .arg(QDebug::toString(window.frameGeometry()),
                                   QDebug::toString(available))));
      // The centre of a rectangle is rounded to whole units, and the frame may be uneven, so a
      // distance of up to 2, across and down added together, still counts as centred.
      QVERIFY((window.frameGeometry().center() - available.center()).manhattanLength() <= 2);
    }
  }

  // Return and keypad Enter press a focused button as Space does.
  void enter_presses_a_focused_button_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    for (const char* button : {"zip_browse_btn", "icc_browse_btn", "export_btn"}) {
      // Key and modifiers travel as int because the columns are declared so, and are turned back
      // into Qt's types where the key is pressed. Keypad Enter is a key of its own and carries the
      // keypad modifier, as it does from a real keyboard. Three buttons with three keys make nine
      // rows.
      QTest::addRow("%s, Return", button) << button << int(Qt::Key_Return) << int(Qt::NoModifier);
      QTest::addRow("%s, keypad Enter", button)
          << button << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
      QTest::addRow("%s, Space", button) << button << int(Qt::Key_Space) << int(Qt::NoModifier);
    }
  }

  void enter_presses_a_focused_button() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    ScriptedServices* services = nullptr;
    const auto window = make_window(false, &services);
    window->activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, so without
    // this wait the comparison below would dereference null.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    window->findChild<QPushButton*>(button)->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget()->objectName(), button);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The browse buttons ask for a file; the export button checks the empty entries.
    QTRY_COMPARE(services->open_calls.size() + services->boxes.size(), 1);
    if (button == QStringLiteral("export_btn")) {
      QCOMPARE(services->boxes[0].text, QStringLiteral("Please select a ZIP/PAB file."));
    } else {
      QVERIFY(services->open_calls[0].startsWith(button == QStringLiteral("zip_browse_btn")
                                                     ? QStringLiteral("Choose ZIP/PAB file")
                                                     : QStringLiteral("Choose ICC file")));
    }
    QTest::qWait(150);  // one press, one answer
    QCOMPARE(services->open_calls.size() + services->boxes.size(), 1);
  }

  // Tab and Shift+Tab leave the log, which still takes typing.
  void tab_moves_the_focus_out_of_the_log() {
    ScriptedServices* services = nullptr;
    const auto window = make_window(true, &services);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto* log_text = window->findChild<QPlainTextEdit*>(QStringLiteral("log_text"));
    window->log(QStringLiteral("line"));
    for (const Qt::KeyboardModifiers modifiers : {Qt::NoModifier, Qt::ShiftModifier}) {
      log_text->setFocus(Qt::MouseFocusReason);
      QCOMPARE(QApplication::focusWidget(), log_text);
      // The log accepts typing, and a plain text editor that accepts Tab would insert it and keep
      // the focus. So two things are checked after the key: the focus has left, and the text is
      // still the single logged line.
      QTest::keyClick(log_text, Qt::Key_Tab, modifiers);
      QVERIFY(QApplication::focusWidget() != log_text);
      QCOMPARE(log_text->toPlainText(), QStringLiteral("line\n"));
    }
    log_text->setFocus(Qt::MouseFocusReason);
    // Typed text goes in at the cursor, so the cursor is put behind the line feed that log() left.
    // "line\n" and "typed" then give the text expected below, without a line feed at its end.
    log_text->moveCursor(QTextCursor::End);
    QTest::keyClicks(log_text, QStringLiteral("typed"));
    QCOMPARE(log_text->toPlainText(), QStringLiteral("line\ntyped"));
  }

  // From the start of an export until its box, the busy cursor shows over the whole window,
  // the entries and the log included; then their own cursors come back, and the focus goes
  // back to "Generate Excel File".
  void export_shows_the_busy_cursor_everywhere_and_gives_the_focus_back() {
    ScriptedServices* services = nullptr;
    const auto window = make_window(true, &services);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    set_inputs(*window, good_zip_, good_icc_);
    services->save_answer = dir_.filePath(QStringLiteral("cursor.xlsx"));
    auto* export_btn = window->findChild<QPushButton*>(QStringLiteral("export_btn"));
    for (QWidget* text_area : text_areas(*window)) {
      QCOMPARE(text_area->cursor().shape(), Qt::IBeamCursor);
    }

    export_btn->setFocus(Qt::TabFocusReason);
    QTest::keyClick(export_btn, Qt::Key_Return);
    // An export this small may be over before the loop looks again. Waiting for either the running
    // state or the box avoids hanging on a state that has already passed, and the checks of the
    // busy cursor are made just when the export is still seen running.
    QTRY_VERIFY(window->export_in_progress() || !services->boxes.isEmpty());
    if (window->export_in_progress()) {
      QCOMPARE(window->cursor().shape(), Qt::WaitCursor);
      for (QWidget* text_area : text_areas(*window)) {
        // The mouse is moved over the area so that Qt delivers the events a hovering user causes.
        // The wait cursor has to hold through them and not merely be set once.
        QTest::mouseMove(text_area);
        QCOMPARE(text_area->cursor().shape(), Qt::WaitCursor);
      }
      // The disabled button has passed the focus on, but not to a command.
      QVERIFY(QApplication::focusWidget() != export_btn);
    }
    QTRY_COMPARE_WITH_TIMEOUT(services->boxes.size(), 1, EXPORT_TIMEOUT_MS);
    QCOMPARE(services->boxes[0].title, QStringLiteral("Success"));
    // The cursors are taken from the record made when the box opened. Reading them now would not
    // show whether the box itself had still appeared under a busy cursor.
    QVERIFY(services->boxes[0].default_cursor);
    QCOMPARE(services->boxes[0].focus, QStringLiteral("export_btn"));
    QCOMPARE(QApplication::focusWidget(), export_btn);

    // Where the user has put the focus meanwhile, it stays.
    window->run_export_discount_xlsx();
    // The focus is moved while the export runs, as no event loop has run since the start above.
    // This is the counterpart of the first half: the focus returns to the button if the export
    // took it away, but a choice the user has made since then wins.
    edit(*window, "icc_path_edit")->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE_WITH_TIMEOUT(services->boxes.size(), 2, EXPORT_TIMEOUT_MS);
    QCOMPARE(services->boxes[1].focus, QStringLiteral("icc_path_edit"));
    QVERIFY(services->boxes[1].default_cursor);
  }

  // A path in one pair of double quotes, as Explorer copies it, names the file inside them;
  // the entry keeps the quotes.
  void quoted_paths_name_the_file_inside_the_quotes() {
    ScriptedServices* services = nullptr;
    const auto window = make_window(true, &services);
    const QString quote = QStringLiteral("\"");
    set_inputs(*window, quote + good_zip_ + quote, quote + good_icc_ + quote);
    window->run_extract_artlev();
    window->run_extract_icc();
    QCOMPARE(window->artlev_table()->row_count(), std::size_t{5});
    QCOMPARE(window->icc_table()->row_count(), std::size_t{5});
    QCOMPARE(edit(*window, "zip_path_edit")->text(), quote + good_zip_ + quote);
    window->run_export_discount_xlsx();  // the save dialog is cancelled
    QCOMPARE(services->save_calls.size(), 1);
    // The suggestion starts with the ICC file's name without its extension: cond.txt gives
    // cond_discount_export_, then the day and .xlsx. The quotes of the entry must be gone by then,
    // or they would end up in the file name.
    QCOMPARE(services->save_calls[0].file_name,
             QStringLiteral("cond_discount_export_") + today() + ".xlsx");
    // Both sides are brought to forward slashes and cleaned, so the comparison is about the folder
    // and not about how its path is written.
    QCOMPARE(QDir::cleanPath(QDir::fromNativeSeparators(services->save_calls[0].folder)),
             QDir::cleanPath(dir_.path()));

    // Quotes around no file, or more than one pair, are part of the path.
    const QString missing = quote + dir_.filePath(QStringLiteral("missing.zip")) + quote;
    const QString doubled = quote + quote + good_zip_ + quote + quote;
    // The three entries differ in why they fail: the first has one proper pair around a file that
    // is not there, the second two pairs around one that is, the third a single quote without a
    // partner. In the last two the file itself exists, so accepting either would show up as a
    // success box.
    for (const QString& entered : {missing, doubled, quote + good_zip_}) {
      services->boxes.clear();
      edit(*window, "zip_path_edit")->setText(entered);
      window->run_extract_artlev();
      QCOMPARE(services->boxes.size(), 1);
      QCOMPARE(services->boxes[0].text, QStringLiteral("The selected file does not exist."));
    }

#ifndef _WIN32
    // Elsewhere a file name may hold quotes: one that exists with them is taken as it is.
    const QString previous = QDir::currentPath();
    // The entered text must begin with the quote itself, which takes a relative name: in a full
    // path the quote would stand in the middle. The current folder belongs to the whole process,
    // so it is put back at the end for the tests that follow.
    QVERIFY(QDir::setCurrent(dir_.path()));
    const QString quoted_name = quote + QStringLiteral("three.zip") + quote;
    QVERIFY(QFile::copy(three_zip_, quoted_name));
    edit(*window, "zip_path_edit")->setText(quoted_name);
    window->run_extract_artlev();
    QCOMPARE(window->artlev_table()->row_count(), std::size_t{3});
    QVERIFY(QFile::remove(quoted_name));
    // No file exists under this name with its quotes, so the quotes are taken off and good.zip is
    // read. Its 5 rows replace the 3 stored just before, which shows that a new file was really
    // read.
    edit(*window, "zip_path_edit")->setText(quote + QStringLiteral("good.zip") + quote);
    window->run_extract_artlev();
    QCOMPARE(window->artlev_table()->row_count(), std::size_t{5});
    QVERIFY(QDir::setCurrent(previous));
#endif
  }

  // The icon is built in at every size a desktop asks for, from 16 to 256 pixels.
  void application_icon_has_every_size() {
    const QIcon icon = application_icon();
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
      // availableSizes() lists the sizes the icon holds as drawn. The check on the pixmap alone
      // might pass for a picture scaled from another size.
      QVERIFY2(icon.availableSizes().contains(QSize(size, size)),
               qPrintable(QString::number(size)));
      // The device pixel ratio is fixed at 1.0, so that the image has as many pixels as the size
      // asked for, on a scaled display too.
      const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
      QCOMPARE(image.size(), QSize(size, size));
      QVERIFY(image.pixelColor(size / 2, size / 2).alpha() > 0);  // drawn, not an empty frame
    }
  }

  void test_mode_adds_four_buttons_in_order_data() {
    QTest::addColumn<bool>("test_mode");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("off") << false << QStringList{QStringLiteral("Generate Excel File")};
    QTest::newRow("on") << true
                        << QStringList{QStringLiteral("Generate Excel File"),
                                       QStringLiteral("Extract ARTLEV to Array"),
                                       QStringLiteral("Extract ICC to Array"),
                                       QStringLiteral("Show ARTLEV JSON"),
                                       QStringLiteral("Show ICC JSON")};
  }

  void test_mode_adds_four_buttons_in_order() {
    QFETCH(bool, test_mode);
    QFETCH(QStringList, buttons);
    ScriptedServices* services = nullptr;
    const auto window = make_window(test_mode, &services);
    // The list is compared as a whole, so the row "off" also proves that none of the four extra
    // buttons is there outside test mode.
    QCOMPARE(action_button_texts(*window), buttons);
  }

  void choosers_fill_the_entries_and_cancel_changes_nothing() {
    ScriptedServices* services = nullptr;
    const auto window = make_window(false, &services);
    auto* zip_browse = window->findChild<QPushButton*>(QStringLiteral("zip_browse_btn"));
    auto* icc_browse = window->findChild<QPushButton*>(QStringLiteral("icc_browse_btn"));

    // No such file has to exist: choosing puts the path in the entry without looking at the disk.
    // The export and extraction commands check it later, when they are used.
    services->open_answer = QStringLiteral("/data/my pab.zip");
    QTest::mouseClick(zip_browse, Qt::LeftButton);
    services->open_answer = QStringLiteral("/data/cond.icc");
    QTest::mouseClick(icc_browse, Qt::LeftButton);
    QCOMPARE(edit(*window, "zip_path_edit")->text(),
             QDir::toNativeSeparators(QStringLiteral("/data/my pab.zip")));
    QCOMPARE(edit(*window, "icc_path_edit")->text(),
             QDir::toNativeSeparators(QStringLiteral("/data/cond.icc")));

    // An empty answer is how UiServices reports a cancelled dialog. The paths expected below are
    // those of the first round, so taking the answer without a check would show up as an emptied
    // entry.
    services->open_answer.clear();
    QTest::mouseClick(zip_browse, Qt::LeftButton);
    QTest::mouseClick(icc_browse, Qt::LeftButton);
    QCOMPARE(edit(*window, "zip_path_edit")->text(),
             QDir::toNativeSeparators(QStringLiteral("/data/my pab.zip")));
    QCOMPARE(edit(*window, "icc_path_edit")->text(),
             QDir::toNativeSeparators(QStringLiteral("/data/cond.icc")));

    QCOMPARE(
        services->open_calls,
        (QStringList{
            QStringLiteral("Choose ZIP/PAB file | ZIP files (*.zip);;All files (*.*)"),
            QStringLiteral("Choose ICC file | Text/ICC files (*.txt *.icc);;All files (*.*)"),
            QStringLiteral("Choose ZIP/PAB file | ZIP files (*.zip);;All files (*.*)"),
            QStringLiteral("Choose ICC file | Text/ICC files (*.txt *.icc);;All files (*.*)")}));
    QVERIFY(log_lines(*window).isEmpty());

#ifdef _WIN32
    // Qt's dialogs give forward slashes; the entries show the system's backslashes.
    services->open_answer = QStringLiteral("C:/data/my pab.zip");
    QTest::mouseClick(zip_browse, Qt::LeftButton);
    QCOMPARE(edit(*window, "zip_path_edit")->text(), QStringLiteral("C:\\data\\my pab.zip"));
#endif
  }

  void log_appends_lines_keeps_the_end_in_view_and_accepts_typing() {
    ScriptedServices* services = nullptr;
    const auto window = make_window(false, &services);
    auto* log_text = window->findChild<QPlainTextEdit*>(QStringLiteral("log_text"));
    QVERIFY(!log_text->isReadOnly());
    // Sixty lines are more than the log can show at the window's size, which the check of the
    // scroll bar's maximum confirms. Without something to scroll, the comparison of value and
    // maximum would hold at 0 and prove nothing.
    for (int i = 0; i < 60; ++i) window->log(QStringLiteral("line %1").arg(i));
    QVERIFY(log_text->toPlainText().endsWith(QStringLiteral("line 59\n")));
    QVERIFY(log_text->verticalScrollBar()->maximum() > 0);
    QCOMPARE(log_text->verticalScrollBar()->value(), log_text->verticalScrollBar()->maximum());

    // The user may type anywhere; a new line still goes to the very end.
    log_text->moveCursor(QTextCursor::Start);
    QTest::keyClicks(log_text, QStringLiteral("note "));
    window->log(QStringLiteral("after typing"));
    QVERIFY(log_text->toPlainText().startsWith(QStringLiteral("note line 0\n")));
    QVERIFY(log_text->toPlainText().endsWith(QStringLiteral("line 59\nafter typing\n")));
  }

  // The checks run in a fixed order: archive entered, archive is a file, ICC entered, ICC is a
  // file, and the first that fails ends the command with a single box. The row with a missing
  // archive and an empty ICC path pins this down, since both inputs are wrong and just the archive
  // is reported. A folder exists as a path but is not a file, and counts as not found.
  void export_checks_inputs_in_order_data() {
    QTest::addColumn<QString>("zip");
    QTest::addColumn<QString>("icc");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("at_fault");  // the entry that has the focus afterwards
    const QString missing = dir_.filePath(QStringLiteral("missing.zip"));
    const QString folder = dir_.path();
    const QString select_zip = QStringLiteral("Please select a ZIP/PAB file.");
    const QString select_icc = QStringLiteral("Please select an ICC file.");
    const QString zip_not_found = QStringLiteral("The selected ZIP/PAB file does not exist.");
    const QString icc_not_found = QStringLiteral("The selected ICC file does not exist.");
    const QString empty = QStringLiteral("Missing input");
    const QString not_found = QStringLiteral("Input not found");
    const QString zip_entry = QStringLiteral("zip_path_edit");
    const QString icc_entry = QStringLiteral("icc_path_edit");
    QTest::newRow("both empty") << ""
                                << "" << empty << select_zip << zip_entry;
    QTest::newRow("spaces only") << "  \t " << good_icc_ << empty << select_zip << zip_entry;
    QTest::newRow("archive missing, ICC empty")
        << missing << "" << not_found << zip_not_found << zip_entry;
    QTest::newRow("archive is a folder")
        << folder << good_icc_ << not_found << zip_not_found << zip_entry;
    QTest::newRow("ICC empty") << good_zip_ << " " << empty << select_icc << icc_entry;
    QTest::newRow("ICC missing") << good_zip_ << dir_.filePath(QStringLiteral("none.txt"))
                                 << not_found << icc_not_found << icc_entry;
    QTest::newRow("ICC is a folder")
        << good_zip_ << folder << not_found << icc_not_found << icc_entry;
  }

  void export_checks_inputs_in_order() {
    QFETCH(QString, zip);
    QFETCH(QString, icc);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, at_fault);
    ScriptedServices* services = nullptr;
    const auto window = make_window(false, &services);
    set_inputs(*window, zip, icc);
    // With an answer ready, an export that slipped past the checks would open the save dialog and
    // start. The empty list of save calls and the idle state below then mean that the command
    // really stopped at the box.
    services->save_answer = dir_.filePath(QStringLiteral("never.xlsx"));
    // The focus starts on the button, so finding it on an entry afterwards shows that the command
    // moved it there.
    window->findChild<QPushButton*>(QStringLiteral("export_btn"))->setFocus();

    window->run_export_discount_xlsx();
    QCOMPARE(window->focusWidget()->objectName(), at_fault);

    QCOMPARE(services->boxes.size(), 1);
    QCOMPARE(services->boxes[0].icon, BoxIcon::error);
    QCOMPARE(services->boxes[0].title, title);
    QCOMPARE(services->boxes[0].text, text);
    QVERIFY(services->save_calls.isEmpty());
    QVERIFY(log_lines(*window).isEmpty());
    QVERIFY(!window->export_in_progress());
  }

  void cancelled_save_dialog_changes_nothing() {
    ScriptedServices* services = nullptr;
    const auto window = make_window(false, &services);
    // Spaces and a tab surround the paths, and the save dialog is reached all the same: the paths
    // are trimmed for use, while the text in the entries is left alone. The script gives no path
    // to save to, so the dialog counts as cancelled and the command has to end without a trace in
    // the log.
    set_inputs(*window, QStringLiteral("  ") + good_zip_ + QStringLiteral(" "),
               QStringLiteral(" ") + good_icc_ + QStringLiteral("\t"));

    window->run_export_discount_xlsx();

    QCOMPARE(services->save_calls.size(), 1);
    const SaveDialogCall& call = services->save_calls[0];
    QCOMPARE(call.title, QStringLiteral("Save match output as XLSX"));
    QCOMPARE(call.filters, QStringLiteral("Excel Workbook (*.xlsx);;All files (*.*)"));
    QCOMPARE(call.default_suffix, QStringLiteral("xlsx"));
    QCOMPARE(QDir::cleanPath(QDir::fromNativeSeparators(call.folder)),
             QDir::cleanPath(dir_.path()));
    QCOMPARE(call.file_name, QStringLiteral("cond_discount_export_") + today() + ".xlsx");
    QVERIFY(log_lines(*window).isEmpty());
    QVERIFY(services->boxes.isEmpty());
    QVERIFY(!window->export_in_progress());
    QVERIFY(window->findChild<QPushButton*>(QStringLiteral("export_btn"))->isEnabled());
    // The entries keep what the user typed, spaces included.
    QCOMPARE(edit(*window, "icc_path_edit")->text(),
             QStringLiteral(" ") + good_icc_ + QStringLiteral("\t"));
  }

  void export_runs_in_background_and_reports_success() {
    ScriptedServices* services = nullptr;
    const auto window = make_window(false, &services);
    set_inputs(*window, good_zip_, good_icc_);
    // As a native dialog gives it; Qt's own gives forward slashes (see the end).
    const QString first_output =
        QDir::toNativeSeparators(dir_.filePath(QStringLiteral("first.xlsx")));
    services->save_answer = first_output;

    // The call returns once the export is under way. The worker's events are taken from the queue
    // by polls that run in the event loop, and this test does not enter the loop before the QTRY
    // further down. So the state checked next is still the busy one, even if the worker has
    // already finished.
    window->run_export_discount_xlsx();

    // Busy until the worker's last event has been polled.
    auto* export_btn = window->findChild<QPushButton*>(QStringLiteral("export_btn"));
    QVERIFY(window->export_in_progress());
    QVERIFY(!export_btn->isEnabled());
    QCOMPARE(window->cursor().shape(), Qt::WaitCursor);
    QCOMPARE(log_lines(*window), QStringList{QStringLiteral("Starting export in background...")});

    // Pressing the button again meanwhile only says so.
    window->run_export_discount_xlsx();
    QCOMPARE(services->boxes.size(), 1);
    QCOMPARE(services->boxes[0].icon, BoxIcon::information);
    QCOMPARE(services->boxes[0].title, QStringLiteral("Busy"));
    QCOMPARE(services->boxes[0].text, QStringLiteral("Export is already running."));
    QCOMPARE(services->save_calls.size(), 1);
    QCOMPARE(log_lines(*window).size(), 1);

    // The second box is the first export's result, as the first was the busy notice. It comes
    // after the last log line, so once it is there the log is complete and can be compared as a
    // whole.
    QTRY_COMPARE_WITH_TIMEOUT(services->boxes.size(), 2, EXPORT_TIMEOUT_MS);
    const QStringList expected{
        QStringLiteral("Starting export in background..."),
        QStringLiteral("Reading ARTLEV.txt from ZIP..."),
        QStringLiteral("Reading ICC file..."),
        QStringLiteral("Parsed ARTLEV rows: 5"),
        QStringLiteral("Parsed ICC rows: 5"),
        QStringLiteral("Matched rows: 5"),
        QStringLiteral("Writing XLSX file..."),
        QStringLiteral("Exported 5 matched rows to: ") + first_output,
        QStringLiteral("Opened exported XLSX in Excel."),
    };
    QCOMPARE(log_lines(*window), expected);
    // This reference points into the list of boxes and may dangle once another box is appended, so
    // it is used just up to the next export.
    const RecordedBox& success = services->boxes[1];
    QCOMPARE(success.icon, BoxIcon::information);
    QCOMPARE(success.title, QStringLiteral("Success"));
    QCOMPARE(success.text, QStringLiteral("XLSX created. Rows exported: 5"));
    QVERIFY(success.export_button_enabled);
    QVERIFY(success.default_cursor);
    QCOMPARE(services->opened_paths, QStringList{first_output});
    QVERIFY(QFileInfo(first_output).size() > 0);
    // An export stores the two tables it has read, just as the extraction commands do, so the
    // viewers can show them afterwards without a separate extraction.
    QCOMPARE(window->artlev_table()->row_count(), std::size_t{5});
    QCOMPARE(window->icc_table()->row_count(), std::size_t{5});

    // A second export can start at once; a desktop that cannot open the workbook does not
    // spoil the success.
    const QString second_output =
        QDir::toNativeSeparators(dir_.filePath(QStringLiteral("second.xlsx")));
    services->save_answer = second_output;
    services->open_result = {false, QStringLiteral("no application for .xlsx")};
    window->run_export_discount_xlsx();
    QTRY_COMPARE_WITH_TIMEOUT(services->boxes.size(), 3, EXPORT_TIMEOUT_MS);
    const QStringList lines = log_lines(*window);
    // The log is not cleared between exports, so it now holds 2 x 9 = 18 lines. The first 7 of the
    // second run repeat those of the first; the last 2 differ, one by the workbook's path and one
    // by the opener's error.
    QCOMPARE(lines.size(), 2 * expected.size());
    QCOMPARE(lines.mid(expected.size(), 7), expected.mid(0, 7));
    QCOMPARE(lines.at(lines.size() - 2),
             QStringLiteral("Exported 5 matched rows to: ") + second_output);
    QCOMPARE(lines.last(),
             QStringLiteral("Could not open XLSX automatically: no application for .xlsx"));
    QCOMPARE(services->boxes[2].title, QStringLiteral("Success"));
    QVERIFY(services->boxes[2].export_button_enabled);

#ifdef _WIN32
    // The workbook's path is logged with backslashes, whatever the dialog gave.
    services->save_answer = QDir::fromNativeSeparators(dir_.filePath(QStringLiteral("third.xlsx")));
    window->run_export_discount_xlsx();
    QTRY_COMPARE_WITH_TIMEOUT(services->boxes.size(), 4, EXPORT_TIMEOUT_MS);
    QCOMPARE(log_lines(*window).at(log_lines(*window).size() - 2),
             QStringLiteral("Exported 5 matched rows to: ") +
                 QDir::toNativeSeparators(services->save_answer));
#endif
  }

  void failed_exports_report_and_keep_or_replace_tables_data() {
    QTest::addColumn<QString>("zip");
    QTest::addColumn<QString>("icc");
    QTest::addColumn<QStringList>("log_after_start");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("stored_artlev_rows");  // what the stored tables hold afterwards
    QTest::addColumn<int>("stored_icc_rows");
    const QString no_rows = QStringLiteral("No data rows were found in ARTLEV.txt.");
    const QString no_matches = QStringLiteral("No matches found between ARTLEV and ICC data.");
    const QString not_found = QStringLiteral("ARTLEV.txt was not found in the ZIP file.");
    const QString reading_zip = QStringLiteral("Reading ARTLEV.txt from ZIP...");
    const QString reading_icc = QStringLiteral("Reading ICC file...");
    // Before each export the window holds the 3-row ARTLEV table and the 5-row ICC table.
    QTest::newRow("ARTLEV without data rows")
        << blank_zip_ << good_icc_
        << QStringList{reading_zip, reading_icc, QStringLiteral("Error: ") + no_rows} << no_rows
        << 3 << 5;
    QTest::newRow("no article matches")
        << good_zip_ << other_icc_
        << QStringList{reading_zip, reading_icc, QStringLiteral("Parsed ARTLEV rows: 5"),
                       QStringLiteral("Parsed ICC rows: 2"), QStringLiteral("Error: ") + no_matches}
        << no_matches << 5 << 2;
    QTest::newRow("archive without ARTLEV.txt")
        << no_member_zip_ << good_icc_
        << QStringList{reading_zip, QStringLiteral("Error: ") + not_found} << not_found << 3 << 5;
  }

  void failed_exports_report_and_keep_or_replace_tables() {
    QFETCH(QString, zip);
    QFETCH(QString, icc);
    QFETCH(QStringList, log_after_start);
    QFETCH(QString, message);
    QFETCH(int, stored_artlev_rows);
    QFETCH(int, stored_icc_rows);
    ScriptedServices* services = nullptr;
    const auto window = make_window(true, &services);
    set_inputs(*window, three_zip_, good_icc_);
    window->run_extract_artlev();
    window->run_extract_icc();
    QCOMPARE(services->boxes.size(), 2);
    // The two extractions above have already written to the log. Their lines are counted here and
    // skipped below, so that the comparison starts with the export's own first line.
    const int lines_before = static_cast<int>(log_lines(*window).size());

    set_inputs(*window, zip, icc);
    services->save_answer = dir_.filePath(QStringLiteral("failed.xlsx"));
    window->run_export_discount_xlsx();
    QTRY_COMPARE_WITH_TIMEOUT(services->boxes.size(), 3, EXPORT_TIMEOUT_MS);

    QCOMPARE(log_lines(*window).mid(lines_before),
             QStringList{QStringLiteral("Starting export in background...")} + log_after_start);
    const RecordedBox& box = services->boxes[2];
    QCOMPARE(box.icon, BoxIcon::error);
    QCOMPARE(box.title, QStringLiteral("Export failed"));
    QCOMPARE(box.text, message);
    QVERIFY(box.export_button_enabled);
    QVERIFY(box.default_cursor);
    QVERIFY(services->opened_paths.isEmpty());
    QCOMPARE(window->artlev_table()->row_count(), std::size_t(stored_artlev_rows));
    QCOMPARE(window->icc_table()->row_count(), std::size_t(stored_icc_rows));

    // The viewer shows whatever is stored now.
    window->show_icc_json();
    const QList<QWidget*> viewers = viewer_windows(*window);
    QCOMPARE(viewers.size(), 1);
    // The expected text is built from the table the window holds now. For the row without matches
    // this is the new table of 2 conditions and not the 5 rows extracted at the start.
    QCOMPARE(viewer_text(viewers[0]),
             QString::fromStdString(table_json_text(*window->icc_table())));
  }

  void one_poll_handles_all_waiting_events_up_to_the_last() {
    ScriptedServices* services = nullptr;
    const auto window = make_window(true, &services);
    auto queue = std::make_shared<ExportQueue>();
    const auto artlev = std::make_shared<const TextTable>(
        TextTable::from_rows({"Mutatiecode", "Artikelcode_leverancier"}, {{"N", "A1"}}));
    const auto icc = std::make_shared<const TextTable>(
        TextTable::from_rows({"Kortinggroep", "Artikelnummer"}, {{"", "A1"}, {"", "A2"}}));
    queue->push(ExportEvent::log("first"));
    queue->push(ExportEvent::log("second"));
    queue->push(ExportEvent::tables(artlev, icc));
    queue->push(ExportEvent::done(3));
    queue->push(ExportEvent::log("behind the end"));

    // The poll is called directly, with a queue filled beforehand and no worker behind it, so
    // everything it does has happened when it returns. The workbook is not written or opened
    // either: the row count comes from the event, and the opener is scripted.
    window->poll_export_queue(queue, QStringLiteral("out.xlsx"));

    QCOMPARE(log_lines(*window),
             (QStringList{QStringLiteral("first"), QStringLiteral("second"),
                          QStringLiteral("Exported 3 matched rows to: out.xlsx"),
                          QStringLiteral("Opened exported XLSX in Excel.")}));
    // Comparing shared pointers compares addresses: the window must hold the very tables the event
    // carried, not copies of them.
    QCOMPARE(window->artlev_table(), artlev);
    QCOMPARE(window->icc_table(), icc);
    QCOMPARE(services->boxes.size(), 1);
    QCOMPARE(services->boxes[0].text, QStringLiteral("XLSX created. Rows exported: 3"));
    QVERIFY(queue->try_pop().has_value());  // nothing behind the terminal event was taken
  }

  void poll_without_terminal_event_polls_again() {
    ScriptedServices* services = nullptr;
    const auto window = make_window(false, &services);
    auto queue = std::make_shared<ExportQueue>();
    queue->push(ExportEvent::log("working"));
    window->poll_export_queue(queue, QStringLiteral("out.xlsx"));
    QCOMPARE(log_lines(*window), QStringList{QStringLiteral("working")});

    // The test does not call poll_export_queue() again. The error can be taken from the queue just
    // by a poll that the first one arranged for itself, having found no event that ends the
    // export. The wait runs the event loop in which that happens.
    queue->push(ExportEvent::error("disk full"));
    QTRY_COMPARE_WITH_TIMEOUT(services->boxes.size(), 1, EXPORT_TIMEOUT_MS);
    QCOMPARE(log_lines(*window),
             (QStringList{QStringLiteral("working"), QStringLiteral("Error: disk full")}));
    QCOMPARE(services->boxes[0].title, QStringLiteral("Export failed"));
    QCOMPARE(services->boxes[0].text, QStringLiteral("disk full"));
  }

  void extraction_commands_store_and_report_data() {
    QTest::addColumn<bool>("artlev");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("stored_rows");  // -1: nothing stored
    // Surrounding spaces are part of this path. The file is found without them, while the namesake
    // test expects the entry to keep them.
    QTest::newRow("ARTLEV, 3 records, path in spaces")
        << true << QStringLiteral(" ") + three_zip_ + QStringLiteral("  ")
        << QStringList{QStringLiteral("Reading ARTLEV.txt from ZIP..."),
                       QStringLiteral("Detected 46 columns and 3 data rows."),
                       QStringLiteral("Stored 3 rows in memory array: App.artlev_rows")}
        << QStringLiteral("Success") << QStringLiteral("Extraction complete. Rows in array: 3")
        << 3;
    QTest::newRow("ICC, 5 records")
        << false << good_icc_
        << QStringList{QStringLiteral("Reading ICC file..."),
                       QStringLiteral("Detected 9 ICC columns and 5 data rows."),
                       QStringLiteral("Stored 5 rows in memory array: App.icc_rows")}
        << QStringLiteral("Success") << QStringLiteral("ICC extraction complete. Rows in array: 5")
        << 5;
    QTest::newRow("ARTLEV member missing")
        << true << no_member_zip_
        << QStringList{QStringLiteral("Reading ARTLEV.txt from ZIP..."),
                       QStringLiteral("Error: ARTLEV.txt was not found in the ZIP file.")}
        << QStringLiteral("Extraction failed")
        << QStringLiteral("ARTLEV.txt was not found in the ZIP file.") << -1;
    QTest::newRow("ICC of blank lines")
        << false << blank_icc_
        << QStringList{QStringLiteral("Reading ICC file..."),
                       QStringLiteral("Error: No data rows were found in ICC file.")}
        << QStringLiteral("ICC extraction failed")
        << QStringLiteral("No data rows were found in ICC file.") << -1;
    // For the rows where the path itself is at fault the expected log is empty: nothing is written
    // before the path has been checked. The rows before them, which fail while reading, do have a
    // reading line and an error line.
    QTest::newRow("ARTLEV path empty")
        << true << QStringLiteral("   ") << QStringList{} << QStringLiteral("Missing input")
        << QStringLiteral("Please select a ZIP/PAB file.") << -1;
    QTest::newRow("ARTLEV path is a folder")
        << true << dir_.path() << QStringList{} << QStringLiteral("Input not found")
        << QStringLiteral("The selected file does not exist.") << -1;
    QTest::newRow("ICC path missing")
        << false << dir_.filePath(QStringLiteral("none.txt")) << QStringList{}
        << QStringLiteral("Input not found")
        << QStringLiteral("The selected ICC file does not exist.") << -1;
  }

  void extraction_commands_store_and_report() {
    QFETCH(bool, artlev);
    QFETCH(QString, path);
    QFETCH(QStringList, log);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, stored_rows);
    ScriptedServices* services = nullptr;
    const auto window = make_window(true, &services);
    // Just the entry of the command under test is filled and the other is left empty, so a command
    // that also demanded the other file would fail here.
    set_inputs(*window, artlev ? path : QString(), artlev ? QString() : path);
    window->findChild<QPushButton*>(QStringLiteral("export_btn"))->setFocus();

    artlev ? window->run_extract_artlev() : window->run_extract_icc();

    QCOMPARE(log_lines(*window), log);
    QCOMPARE(services->boxes.size(), 1);
    QCOMPARE(services->boxes[0].icon,
             title == QStringLiteral("Success") ? BoxIcon::information : BoxIcon::error);
    QCOMPARE(services->boxes[0].title, title);
    QCOMPARE(services->boxes[0].text, text);
    const std::shared_ptr<const TextTable> stored =
        artlev ? window->artlev_table() : window->icc_table();
    if (stored_rows < 0) {
      QVERIFY(!stored);
    } else {
      QCOMPARE(stored->row_count(), std::size_t(stored_rows));
      QCOMPARE(stored->column_count(), artlev ? std::size_t{46} : std::size_t{9});
    }
    // The other table must still be missing: an extraction touches its own table alone.
    QVERIFY(!(artlev ? window->icc_table() : window->artlev_table()));
    QCOMPARE(edit(*window, artlev ? "zip_path_edit" : "icc_path_edit")->text(), path);
    // After a box about the entered path, the focus is on its entry.
    const bool path_at_fault =
        title == QStringLiteral("Missing input") || title == QStringLiteral("Input not found");
    QCOMPARE(window->focusWidget()->objectName(),
             path_at_fault ? QString::fromLatin1(artlev ? "zip_path_edit" : "icc_path_edit")
                           : QStringLiteral("export_btn"));
  }

  // Replacement takes place after a successful extraction and not before: a good second file takes
  // the table from 5 to 3 rows, while the blank archive leaves those 3 in place. Clearing the
  // table at the start of a command would break the last check.
  void failed_extraction_keeps_the_table_stored_before() {
    ScriptedServices* services = nullptr;
    const auto window = make_window(true, &services);
    set_inputs(*window, good_zip_, good_icc_);
    window->run_extract_artlev();
    const std::shared_ptr<const TextTable> first = window->artlev_table();
    QCOMPARE(first->row_count(), std::size_t{5});

    set_inputs(*window, three_zip_, good_icc_);
    window->run_extract_artlev();
    QCOMPARE(window->artlev_table()->row_count(), std::size_t{3});  // replaced

    set_inputs(*window, blank_zip_, good_icc_);
    window->run_extract_artlev();
    QCOMPARE(services->boxes.last().text, QStringLiteral("No data rows were found in ARTLEV.txt."));
    QCOMPARE(window->artlev_table()->row_count(), std::size_t{3});  // kept
  }

  // The buttons can be pressed before anything has been extracted; they answer with an error box
  // and open no window. The clicks go through the buttons, so their connection to the commands is
  // tested too.
  void viewer_needs_data_first() {
    ScriptedServices* services = nullptr;
    const auto window = make_window(true, &services);
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("show_artlev_json_btn")),
                      Qt::LeftButton);
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("show_icc_json_btn")),
                      Qt::LeftButton);
    QCOMPARE(services->boxes.size(), 2);
    for (const RecordedBox& box : services->boxes) {
      QCOMPARE(box.icon, BoxIcon::error);
      QCOMPARE(box.title, QStringLiteral("No data"));
    }
    QCOMPARE(services->boxes[0].text,
             QStringLiteral("Extract ARTLEV first to populate the array."));
    QCOMPARE(services->boxes[1].text, QStringLiteral("Extract ICC first to populate the array."));
    QVERIFY(viewer_windows(*window).isEmpty());
  }

  void viewer_shows_the_stored_table_read_only() {
    ScriptedServices* services = nullptr;
    auto window = make_window(true, &services);
    set_inputs(*window, three_zip_, good_icc_);
    window->run_extract_artlev();
    window->run_extract_icc();
    auto* show_artlev = window->findChild<QPushButton*>(QStringLiteral("show_artlev_json_btn"));
    QTest::mouseClick(show_artlev, Qt::LeftButton);
    // The second click opens another window and does not bring the first to the front, which is
    // why three viewers are expected: two for ARTLEV and one for ICC.
    QTest::mouseClick(show_artlev, Qt::LeftButton);
    window->show_icc_json();

    const QList<QWidget*> viewers = viewer_windows(*window);
    QCOMPARE(viewers.size(), 3);
    const QString artlev_json = QString::fromStdString(table_json_text(*window->artlev_table()));
    QVERIFY(artlev_json.startsWith(QStringLiteral("[\n  {\n    \"Mutatiecode\": \"N\",\n")));
    for (int i = 0; i < 3; ++i) {
      QWidget* viewer = viewers[i];
      QVERIFY(viewer->isWindow());
      QVERIFY(viewer->isVisible());
      QCOMPARE(viewer->size(), QSize(980, 620));
      QCOMPARE(viewer->windowTitle(),
               i < 2 ? QStringLiteral("ARTLEV Array JSON") : QStringLiteral("ICC Array JSON"));
      // Small tables are shown whole in a plain text edit.
      auto* edit = viewer->findChild<QPlainTextEdit*>(QStringLiteral("text_widget"));
      QVERIFY(edit != nullptr);
      QCOMPARE(edit->toPlainText(),
               i < 2 ? artlev_json : QString::fromStdString(table_json_text(*window->icc_table())));
      QVERIFY(edit->isReadOnly());
      QCOMPARE(edit->lineWrapMode(), QPlainTextEdit::NoWrap);
      // With undo switched off, the document keeps no second record of a text that cannot be
      // edited anyway.
      QVERIFY(!edit->document()->isUndoRedoEnabled());
      QCOMPARE(edit->textCursor().position(), 0);
      QVERIFY(!edit->textCursor().hasSelection());
      QCOMPARE(edit->verticalScrollBar()->value(), 0);
      QCOMPARE(edit->horizontalScrollBar()->value(), 0);
    }
    // The three ARTLEV rows (146 lines) need scrolling, so the top is a real starting place.
    auto* edit = viewers[0]->findChild<QPlainTextEdit*>(QStringLiteral("text_widget"));
    // The 146 lines are 3 rows of 46 fields, each row with 2 lines for its braces, plus 2 lines
    // for the outer brackets: 3 x 48 + 2.
    QVERIFY(edit->verticalScrollBar()->maximum() > 0);

    // Typing, deleting, pasting and undoing change nothing; the text can be selected and copied.
    edit->setFocus();
    // The clipboard gets a text that does not occur in the viewer, so a paste that got through
    // would change the text and be noticed. It also keeps the check of the copy from passing on
    // old content.
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    QTest::keyClicks(edit, QStringLiteral("xyz"));
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(edit->toPlainText(), artlev_json);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), artlev_json);

    // The main window stays usable, and the viewers close with it.
    QVERIFY(window->findChild<QPushButton*>(QStringLiteral("export_btn"))->isEnabled());
    // A QPointer turns null when its object is deleted. The plain pointers in viewers still hold
    // the old addresses after the reset and must not be used any more.
    const QPointer<QWidget> first_viewer = viewers[0];
    window.reset();
    QVERIFY(first_viewer.isNull());
  }

  // Escape and Ctrl+W close a viewer of either form; a copy from the list goes to the
  // clipboard as UTF-8 alone, and reads back as the text.
  void viewer_closes_on_its_keys_and_copies_utf8() {
    const auto table = std::make_shared<const TextTable>(
        TextTable::from_rows({"Omschrijving"}, {{"Kraan \u00e9 \u00df \u20ac"}}));
    const QString text = QString::fromStdString(table_json_text(*table));
    // The limit chooses the form: 1000 lines are more than this small table has and give the text
    // edit, 0 is less than any text has and gives the list. With two keys for each form, four
    // viewers are opened and closed.
    for (const std::size_t max_text_edit_lines : {std::size_t{1000}, std::size_t{0}}) {
      for (const QKeySequence& key :
           {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        // No owner is needed here: a viewer deletes itself when it closes. The QPointer makes that
        // visible, and the test waits for it below.
        const QPointer<QWidget> viewer =
            open_json_viewer(nullptr, QStringLiteral("Keys"), table, max_text_edit_lines);
        viewer->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(viewer));
        auto* text_widget = viewer->findChild<QWidget*>(QStringLiteral("text_widget"));
        text_widget->setFocus();
        // The copy is tested in one of the four rounds, on a list, and before the key that closes
        // the viewer.
        if (max_text_edit_lines == 0 && key == QKeySequence(Qt::Key_Escape)) {
          auto* view = qobject_cast<QTableView*>(text_widget);
          view->selectAll();
          QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
          const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
          // The list of formats must have this one entry. Qt would offer further formats of its
          // own for a text set in another way, so the exact list shows that the data was put there
          // as plain UTF-8.
          QCOMPARE(copied->formats(), QStringList{QStringLiteral("text/plain")});
          QCOMPARE(copied->data(QStringLiteral("text/plain")), text.toUtf8());
          QCOMPARE(QGuiApplication::clipboard()->text(), text);
        }
        QTest::keySequence(text_widget, key);
        // A widget that deletes itself on closing does so through a deferred delete, which takes
        // effect when control is back in the event loop. That is why this waits instead of
        // checking at once.
        QTRY_VERIFY(viewer.isNull());
      }
    }
  }

  void viewer_form_follows_the_line_limit() {
    const auto one_row =
        std::make_shared<const TextTable>(TextTable::from_rows({"Korting_1"}, {{"10"}}));
    const auto no_rows = std::make_shared<const TextTable>(TextTable::from_rows({"a"}, {}));
    struct Case {
      std::shared_ptr<const TextTable> table;
      std::size_t max_text_edit_lines;
      bool text_edit;
    };
    // A row takes one line per column and two for its braces, and the array adds two for its
    // brackets. One row with one column is therefore 1 + 2 + 2 = 5 lines. A text whose line count
    // equals the limit still gets the text edit.
    const std::vector<Case> cases = {
        {one_row, 5, true},   // its 5 lines at the limit
        {one_row, 4, false},  // one line over it
        {no_rows, 1, true},   // "[]"
        {no_rows, 0, false},
    };
    for (const Case& c : cases) {
      std::unique_ptr<QWidget> viewer(
          open_json_viewer(nullptr, QStringLiteral("Limit"), c.table, c.max_text_edit_lines));
      // The unique_ptr owns the viewer here. If closing deleted it as well, it would be deleted
      // twice, so this is switched off in the tests that hold a viewer in this way.
      viewer->setAttribute(Qt::WA_DeleteOnClose, false);
      const QWidget* text_widget = viewer->findChild<QWidget*>(QStringLiteral("text_widget"));
      QCOMPARE(qobject_cast<const QPlainTextEdit*>(text_widget) != nullptr, c.text_edit);
      QCOMPARE(qobject_cast<const QTableView*>(text_widget) != nullptr, !c.text_edit);
      QCOMPARE(text_widget->accessibleName(), QStringLiteral("Limit"));
      QCOMPARE(viewer_text(viewer.get()), QString::fromStdString(table_json_text(*c.table)));
    }
    // The temporary owner lives to the end of the full expression, so the viewer still exists
    // while its text is read. viewer_text() returns a string of its own that outlasts it.
    QCOMPARE(viewer_text(std::unique_ptr<QWidget>(
                             open_json_viewer(nullptr, QStringLiteral("Limit"), one_row, 0))
                             .get()),
             QStringLiteral("[\n  {\n    \"Korting_1\": \"10\"\n  }\n]"));
  }

  // The list makes each line from the table: escapes, accented letters, the euro sign and
  // characters beyond the BMP come out as in the whole text, in both forms. The list keeps
  // the table alive while it shows it, and no longer.
  void viewer_list_form_shows_the_lines_of_the_table() {
    // A fresh table is made on every call. The test of lifetime below needs one that nobody else
    // holds, so the expected text is taken from a separate one.
    const auto make_table = [] {
      return std::make_shared<const TextTable>(
          TextTable::from_rows({"Artikel\"code", "Omschrijving", "Prijs \xe2\x82\xac"},
                               {{"A\\1", "Caf\xc3\xa9 \"noir\"\ttab", "1,50 \xe2\x82\xac"},
                                {"", "\x01\x1b\x7f \xf0\x9f\x98\x80", "/"},
                                {"A3", "\xc3\x85ngstr\xc3\xb6m", ""}}));
    };
    const QString expected = QString::fromStdString(table_json_text(*make_table()));
    QVERIFY(expected.contains(QStringLiteral("\"Caf\u00e9 \\\"noir\\\"\\ttab\"")));
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1000}}) {
      std::shared_ptr<const TextTable> table = make_table();
      const std::weak_ptr<const TextTable> shown = table;
      // The table is moved in, so this function keeps no share of it. From here on the weak
      // pointer tells whether the viewer still holds the table.
      std::unique_ptr<QWidget> viewer(
          open_json_viewer(nullptr, QStringLiteral("Lines"), std::move(table), limit));
      viewer->setAttribute(Qt::WA_DeleteOnClose, false);
      QCOMPARE(viewer_text(viewer.get()), expected);
      if (limit == 0) {
        const auto* view = viewer->findChild<QTableView*>(QStringLiteral("text_widget"));
        QVERIFY(view != nullptr);
        QVERIFY(!shown.expired());
        QCOMPARE(view->model()->rowCount(), 3 * 5 + 2);
        QCOMPARE(view->model()->index(1 + 5 + 2, 0).data().toString(),
                 QStringLiteral("    \"Omschrijving\": \"\\u0001\\u001b\u007f \U0001F600\","));
      }
      viewer.reset();
      QVERIFY(shown.expired());
    }
  }

  void viewer_list_form_is_read_only_and_copies_lines() {
    const auto table =
        std::make_shared<const TextTable>(parse_artlev_fixed_width(artlev_text(3, "LST")));
    const QString text = QString::fromStdString(table_json_text(*table));
    std::unique_ptr<QWidget> viewer(open_json_viewer(nullptr, QStringLiteral("List"), table, 0));
    viewer->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* view = viewer->findChild<QTableView*>(QStringLiteral("text_widget"));
    QVERIFY(view != nullptr);
    QCOMPARE(viewer_text(viewer.get()), text);
    // The first line is current, so the arrow keys have a place to start from, but it is not
    // selected: the list opens without a highlighted line.
    QCOMPARE(view->currentIndex().row(), 0);
    QVERIFY(view->selectionModel()->selectedIndexes().isEmpty());
    QVERIFY(view->verticalScrollBar()->maximum() > 0);
    QCOMPARE(view->verticalScrollBar()->value(), 0);
    QCOMPARE(view->horizontalScrollBar()->value(), 0);

    view->setFocus();
    // These are the keys that start editing, delete or activate an item in an ordinary item view.
    // The text is compared afterwards to show that none of them reaches the table.
    QTest::keyClicks(view, QStringLiteral("xyz"));
    QTest::keyClick(view, Qt::Key_Delete);
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClick(view, Qt::Key_F2);
    QCOMPARE(viewer_text(viewer.get()), text);
    view->selectionModel()->select(
        QItemSelection(view->model()->index(0, 0), view->model()->index(2, 0)),
        QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    // section() with 0 and 2 takes the first three lines, both ends included, without a line feed
    // after the last. The copy must have the same form.
    QCOMPARE(QGuiApplication::clipboard()->text(), text.section(QLatin1Char('\n'), 0, 2));
  }

  // Typing moves nothing in the list: no jump to a line that begins with what was typed
  // (such a search would make every line of a large table, one by one).
  void viewer_list_form_ignores_typing() {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 200; ++i) rows.push_back({std::to_string(i), "x"});
    const auto table = std::make_shared<const TextTable>(
        TextTable::from_rows({"Code", "Omschrijving"}, rows));  // "[", "  {", ..., "  }", "]"
    std::unique_ptr<QWidget> viewer(open_json_viewer(nullptr, QStringLiteral("Typing"), table, 0));
    viewer->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* view = viewer->findChild<QTableView*>(QStringLiteral("text_widget"));
    QVERIFY(view != nullptr);
    QVERIFY(view->verticalScrollBar()->maximum() > 0);
    view->setFocus();
    // The last line, lines of the text, no line.
    for (const char* typed : {"]", "  }", "x"}) {
      QTest::keyClicks(view, QString::fromLatin1(typed));
      QCOMPARE(view->currentIndex().row(), 0);
      QCOMPARE(view->verticalScrollBar()->value(), 0);
    }
    QCOMPARE(viewer_text(viewer.get()), QString::fromStdString(table_json_text(*table)));
  }

  // Ctrl+C copies the selected lines in order, each once, joined by line feeds, however the
  // selection was made; Ctrl+A and a copy of hundreds of thousands of lines (made in pieces,
  // the windows redrawn between them) give the whole text.
  void viewer_list_form_copies_the_selected_lines_in_order() {
    std::vector<std::vector<std::string>> many_rows;
    for (int i = 0; i < 80'000; ++i) {
      // Every thousandth row holds an accented letter and quotes, 80 rows in all. The pieces of a
      // large copy thus contain escapes and characters of more than one byte, whose lengths differ
      // between the table and the copied text.
      many_rows.push_back(
          {i % 1000 == 0 ? "caf\xc3\xa9 \"" + std::to_string(i) + "\"" : std::to_string(i)});
    }
    const auto small = std::make_shared<const TextTable>(
        TextTable::from_rows({"Code", "Omschrijving"}, {{"A\\1", "Caf\xc3\xa9\t\xe2\x82\xac"},
                                                        {"A2", "\xf0\x9f\x98\x80"},
                                                        {"A3", ""}}));  // 14 lines
    const auto large = std::make_shared<const TextTable>(
        TextTable::from_rows({"Artikelnummer"}, many_rows));  // 240,002 lines
    // One step of a selection, with both lines included. The steps are applied in the order given,
    // and a later one wins where they overlap.
    struct Selecting {
      int top;
      int bottom;
      QItemSelectionModel::SelectionFlags flags;
    };
    const auto select = QItemSelectionModel::Select;
    const auto deselect = QItemSelectionModel::Deselect;
    struct Case {
      const char* name;
      std::shared_ptr<const TextTable> table;
      std::vector<Selecting> selecting;  // empty: Ctrl+A
    };
    const std::vector<Case> cases = {
        {"one line", small, {{4, 4, select}}},
        {"runs out of order, overlapping",
         small,
         {{8, 10, select}, {0, 1, select}, {9, 13, select}, {5, 5, select}}},
        {"a run split by deselecting", small, {{0, 13, select}, {3, 8, deselect}}},
        {"everything by Ctrl+A", small, {}},
        {"large: two runs in pieces", large, {{100'005, 240'001, select}, {0, 99'999, select}}},
        {"large: everything by Ctrl+A", large, {}},
    };
    for (const Case& c : cases) {
      const QStringList all_lines =
          QString::fromStdString(table_json_text(*c.table)).split(QLatin1Char('\n'));
      std::unique_ptr<QWidget> viewer(
          open_json_viewer(nullptr, QStringLiteral("Copy"), c.table, 0));
      viewer->setAttribute(Qt::WA_DeleteOnClose, false);
      auto* view = viewer->findChild<QTableView*>(QStringLiteral("text_widget"));
      QVERIFY(view != nullptr);
      // No portion size is passed here, and the list is expected to have all its lines from the
      // start. The selections below rely on it, because index() gives an invalid index for a line
      // the model does not hold yet.
      QCOMPARE(view->model()->rowCount(), all_lines.size());
      view->setFocus();
      // A plain list of flags repeats the selection independently of Qt's selection model. It
      // starts out all true for Ctrl+A and all false otherwise, and the expected text is read from
      // it from top to bottom.
      std::vector<bool> selected(static_cast<std::size_t>(all_lines.size()), c.selecting.empty());
      if (c.selecting.empty()) QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
      for (const Selecting& s : c.selecting) {
        QVERIFY(s.top <= s.bottom && s.bottom < all_lines.size());
        view->selectionModel()->select(
            QItemSelection(view->model()->index(s.top, 0), view->model()->index(s.bottom, 0)),
            s.flags);
        for (int line = s.top; line <= s.bottom; ++line)
          selected[std::size_t(line)] = s.flags == select;
      }
      QStringList expected;
      for (qsizetype line = 0; line < all_lines.size(); ++line) {
        if (selected[std::size_t(line)]) expected << all_lines[line];
      }
      // A known text replaces what an earlier round left behind. Two rounds select everything in
      // the same kind of table, and without this a copy that did nothing could pass on old
      // content.
      QGuiApplication::clipboard()->setText(QStringLiteral("before"));
      QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
      QCOMPARE(QGuiApplication::clipboard()->text(), expected.join(QLatin1Char('\n')));
      // Whatever cursor a long copy shows for the whole program has to be taken back by its end.
      // An override cursor left in place would cover the cursors of all the windows.
      QVERIFY2(QGuiApplication::overrideCursor() == nullptr, c.name);
    }
  }

  // The list takes its lines from the table a portion at a time. Without any input it comes
  // to hold them all, also those far below its first screen; before that, Ctrl+A copies the
  // whole text, End goes to the last line and Home to the first, as in a list.
  void viewer_list_form_reaches_lines_it_has_not_taken_yet() {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 200; ++i) rows.push_back({std::to_string(i), "Caf\xc3\xa9"});
    const auto table = std::make_shared<const TextTable>(
        TextTable::from_rows({"Code", "Omschrijving"}, rows));  // 802 lines
    const QString text = QString::fromStdString(table_json_text(*table));
    // The text has no line feed after its last line, so there is one line more than there are line
    // feeds: 200 x 4 + 2 = 802.
    const int line_count = int(text.count(QLatin1Char('\n'))) + 1;
    enum class Step { wait, select_all_and_copy, end_then_home };
    for (const Step step : {Step::wait, Step::select_all_and_copy, Step::end_then_home}) {
      std::unique_ptr<QWidget> viewer(
          open_json_viewer(nullptr, QStringLiteral("Portions"), table, 0, 64));
      viewer->setAttribute(Qt::WA_DeleteOnClose, false);
      auto* view = viewer->findChild<QTableView*>(QStringLiteral("text_widget"));
      QVERIFY(view != nullptr);
      QVERIFY(view->model()->rowCount() < line_count);
      view->setFocus();
      switch (step) {
        // A new viewer is opened for each step, so the lines taken for one do not help the next.
        // This step touches nothing and lets the event loop run, which is where the list takes the
        // remaining lines.
        case Step::wait:
          QTRY_COMPARE(view->model()->rowCount(), line_count);
          QCOMPARE(viewer_text(viewer.get()), text);
          break;
        case Step::select_all_and_copy:
          QGuiApplication::clipboard()->setText(QStringLiteral("before"));
          // Neither key is followed by a wait: the selection has to cover the lines still missing,
          // and the copy has to be complete when the key press returns.
          QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
          QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
          QCOMPARE(QGuiApplication::clipboard()->text(), text);
          QVERIFY(QGuiApplication::overrideCursor() == nullptr);
          break;
        case Step::end_then_home:
          // End has to bring in all remaining lines before it can go to the last one. The check of
          // the rectangle makes sure that the line has also been scrolled into view and not merely
          // made current.
          QTest::keyClick(view, Qt::Key_End);
          QCOMPARE(view->currentIndex().row(), line_count - 1);
          QCOMPARE(view->currentIndex().data().toString(), QStringLiteral("]"));
          QVERIFY(view->viewport()->rect().contains(view->visualRect(view->currentIndex())));
          QTest::keyClick(view, Qt::Key_Home);
          QCOMPARE(view->currentIndex().row(), 0);
          break;
      }
    }
  }

  void viewer_scrolls_to_the_end_of_the_widest_line() {
    const std::string long_value(400, 'W');
    const QString long_line = QStringLiteral("    \"Artikelomschrijving\": \"") +
                              QString::fromStdString(long_value) + QStringLiteral("\",");
    // The widest line belongs to the last of three rows.
    const auto table = std::make_shared<const TextTable>(TextTable::from_rows(
        {"Artikelomschrijving", "Eenheid"}, {{"kort", "ST"}, {"", "ST"}, {long_value, "ST"}}));
    const QString text = QString::fromStdString(table_json_text(*table));
    QVERIFY(text.contains(long_line + QLatin1Char('\n')));

    // The text edit keeps the line whole, reached by its horizontal bar.
    std::unique_ptr<QWidget> edit_viewer(open_json_viewer(nullptr, QStringLiteral("Wide"), table));
    edit_viewer->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* edit = edit_viewer->findChild<QPlainTextEdit*>(QStringLiteral("text_widget"));
    QVERIFY(edit != nullptr);
    QCOMPARE(edit->toPlainText(), text);
    QTRY_VERIFY(edit->horizontalScrollBar()->maximum() > 0);
    QCOMPARE(edit->horizontalScrollBar()->value(), 0);
    // Block 10 is the long line: 1 for the opening bracket, 4 for each of the first two rows (two
    // braces and two fields) and 1 for the third row's brace. One layout line in that block means
    // that the text was not wrapped.
    QCOMPARE(edit->document()->findBlockByNumber(1 + 4 + 4 + 1).layout()->lineCount(), 1);

    // The list gives every line the width of the widest one.
    std::unique_ptr<QWidget> list_viewer(
        open_json_viewer(nullptr, QStringLiteral("Wide"), table, 0));
    list_viewer->setAttribute(Qt::WA_DeleteOnClose, false);
    QCOMPARE(viewer_text(list_viewer.get()), text);
    auto* view = list_viewer->findChild<QTableView*>(QStringLiteral("text_widget"));
    QVERIFY(view != nullptr);
    // The width is measured with the view's own font, so the check does not depend on which font
    // is installed. The cells have to be wider than the bare text, which leaves room for their
    // margins.
    const int line_width = view->fontMetrics().horizontalAdvance(long_line);
    for (int row = 0; row < view->model()->rowCount(); ++row) {
      QVERIFY(view->visualRect(view->model()->index(row, 0)).width() > line_width);
    }
    QVERIFY(view->horizontalScrollBar()->maximum() > 0);

    // Also when it takes the lines in portions and looks for the widest in the background.
    std::unique_ptr<QWidget> portions_viewer(
        open_json_viewer(nullptr, QStringLiteral("Wide"), table, 0, 4));
    portions_viewer->setAttribute(Qt::WA_DeleteOnClose, false);
    view = portions_viewer->findChild<QTableView*>(QStringLiteral("text_widget"));
    QVERIFY(view != nullptr);
    QTRY_VERIFY(view->columnWidth(0) > line_width);
    QTRY_COMPARE(view->model()->rowCount(), int(text.count(QLatin1Char('\n'))) + 1);
    for (int row = 0; row < view->model()->rowCount(); ++row) {
      QVERIFY(view->visualRect(view->model()->index(row, 0)).width() > line_width);
    }
  }

  void closing_the_window_ends_the_program_during_an_export() {
    ScriptedServices* services = nullptr;
    auto window = make_window(true, &services);
    set_inputs(*window, good_zip_, good_icc_);
    window->run_extract_icc();
    window->show_icc_json();  // an open viewer does not keep the program alive
    services->save_answer = dir_.filePath(QStringLiteral("closing.xlsx"));

    // If closing the window did not end the event loop, the test would hang. The timer then ends
    // it with code 1, and the comparison of exec() with 0 fails instead.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    watchdog.start(EXPORT_TIMEOUT_MS);
    // The call waits until exec() is running, because closing the last window can end a loop just
    // when there is one. The export is started and the window closed in the same callback, so no
    // poll comes in between and the export is still unfinished as far as the window knows.
    QTimer::singleShot(0, window.get(), [&window] {
      window->run_export_discount_xlsx();
      window->close();
    });
    QCOMPARE(QApplication::exec(), 0);

    // The worker holds nothing of the window: it goes on alone and finishes.
    window.reset();
    // The wait also keeps the worker from outliving this test: it is still using the shared
    // folder, which is removed at the end of the run.
    QTRY_COMPARE_WITH_TIMEOUT(App::running_export_workers(), 0, EXPORT_TIMEOUT_MS);
  }

#ifndef _WIN32
  void desktop_opener_reports_what_went_wrong() {
    // The commands true, false and sh stand in for a desktop opener with a known outcome. This
    // block is left out on Windows, which does not have them as a matter of course.
    const DesktopOpenResult accepted = run_desktop_opener(QStringLiteral("true"), {}, 10000);
    QVERIFY(accepted.accepted);

    // What the program writes to its error output becomes the message, without the line end, and
    // the exit code follows in brackets. When the output is empty, as with false below, the
    // program's name and the exit code take its place.
    const DesktopOpenResult refused = run_desktop_opener(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("echo 'no method' >&2; exit 3")}, 10000);
    QVERIFY(!refused.accepted);
    QCOMPARE(refused.error, QStringLiteral("no method (exit code 3)"));

    const DesktopOpenResult silent = run_desktop_opener(QStringLiteral("false"), {}, 10000);
    QVERIFY(!silent.accepted);
    QCOMPARE(silent.error, QStringLiteral("false exited with code 1"));

    const QString absent = dir_.filePath(QStringLiteral("no-such-opener"));
    const DesktopOpenResult not_started = run_desktop_opener(absent, {}, 10000);
    QVERIFY(!not_started.accepted);
    // Just the start is compared, because the reason behind the colon comes from the system and
    // differs between platforms.
    QVERIFY2(not_started.error.startsWith(absent + QStringLiteral(" could not be started: ")),
             qPrintable(not_started.error));
  }
#endif
};

}  // namespace mardevin

// A main() of its own is needed because the platform's options are read when QApplication is
// constructed: the screens must be written and named in the environment before that. If writing
// them fails, the variable stays as it is and the tests run on the platform's own screen.
int main(int argc, char** argv) {
  // On the offscreen platform, the screens above.
  // In the working folder, so that a relative path names it: Qt splits the platform's
  // options at colons, such as a drive's.
  QTemporaryDir screens_dir(QStringLiteral("main_window_test-screens-XXXXXX"));
  // The value must be exactly "offscreen". If someone has already passed options with it, those
  // stay in force and no screens are set up here.
  if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && screens_dir.isValid()) {
    const QString screens = screens_dir.filePath(QStringLiteral("screens.json"));
    QFile file(screens);
    if (file.open(QIODevice::WriteOnly) && file.write(mardevin::OFFSCREEN_SCREENS) > 0) {
      // Closing writes out what is still buffered. Qt opens the file by its name later, so the
      // content has to be on disk before QApplication is constructed.
      file.close();
      qputenv("QT_QPA_PLATFORM",
              "offscreen:configfile=" + QFile::encodeName(QDir().relativeFilePath(screens)));
    }
  }
  QApplication application(argc, argv);
  QTEST_SET_MAIN_SOURCE_PATH
  mardevin::MainWindowTest test;
  // The exit code is 0 when all tests passed, which is what a test runner looks at. The folder
  // with the screens was declared before the application, so it is removed after it.
  return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"
