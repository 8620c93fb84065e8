// The main window with stand-in views: opening tables in tabs, the option
// toggles, the menus filled on opening, the keys and the close query.
#include "FakeTableView.h"
#include "RowlGlobal.h"
#include "RowlMainTst.h"
#include "RowlMainTstImages.h"
#include "RowlensApplication.h"
#include "TWAboutVersion.h"
#include "TestHome.h"
#include "Utility.h"

#include <QAction>
#include <QColorDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>

#include <unistd.h>

namespace {

// The cast is static and unchecked, so it is only right while every view the window makes is a
// FakeTableView; it gives the tests access to the fields that class records.
FakeTableView* Fake(TRowlTableView* view) { return static_cast<FakeTableView*>(view); }

// Answers the next modal message box with Button and returns its text.
void AnswerNextBox(QObject* context, QMessageBox::StandardButton button, QString* text) {
  // A zero-delay timer fires only once the event loop runs again, which happens inside the message
  // box's own modal loop; so this must be called before the action that opens the box. The timer
  // is tied to context, so it is dropped if context is destroyed first.
  QTimer::singleShot(0, context, [button, text] {
    // QVERIFY inside a lambda only returns from the lambda; a missing box is logged as a failure,
    // and the box, if any, is left open.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(box);
    if (text) *text = box->text();
    // Clicking the button ends the box's modal loop, and the box returns that button as its
    // answer.
    box->button(button)->click();
  });
}

}  // namespace

// QtTest calls init before and cleanup after each private slot; each slot ending in _data feeds
// rows to the slot of the same name without that suffix.
class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  // Every test gets a fresh home folder, a fresh data access object and an empty error list. The
  // reporter appends texts to errors_ instead of showing them, so deferred reports can be counted.
  void init() {
    home_ = std::make_unique<TestHome>();
    errors_.clear();
    SetErrorReporter([this](const QString& text) { errors_ << text; });
    data_ = std::make_unique<FakeDataAccess>();
  }
  // The window goes first, while the reporter and the home folder still exist, because destroying
  // it stores its size. The reporter is cleared before home_ goes, so nothing is reported into a
  // destroyed fixture.
  void cleanup() {
    window_.reset();
    SetErrorReporter(nullptr);
    home_.reset();
  }

  // Three arguments: a duplicate path and a file expected to fail with the reason "cannot open".
  // Only one tab results.
  void tablesOpenOncePerPathAndFailuresLeaveNoTab() {
    Window({Table("CUSTOMER.QB2"), Table("CUSTOMER.QB2"), Table("broken.QB2")});
    QTabWidget* tabs = Tabs();
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(tabs->tabText(0), QStringLiteral("CUSTOMER"));
    QCOMPARE(tabs->tabToolTip(0), Table("CUSTOMER.QB2"));
    FakeTableView* view = Fake(window_->ActiveView());
    QCOMPARE(view->tablePath, Table("CUSTOMER.QB2"));
    // The view's table name is the path with its extension cut after the dot: for home /h this
    // gives "/h/CUSTOMER.".
    QCOMPARE(view->tableName, home_->Path() + QStringLiteral("/CUSTOMER."));
    // The duplicate dataset, unlike the view, is given the full path including the extension.
    QCOMPARE(view->dubTableName, Table("CUSTOMER.QB2"));
    QCOMPARE(view->windowTitle(), home_->Path() + QStringLiteral("/CUSTOMER."));
    QVERIFY(!view->readOnly);
    QVERIFY(data_->sessionActive);
    // One tab: Close table is hidden and Select table disabled.
    QVERIFY(!window_->Action("ActionTblCtrlClose")->isVisible());
    QVERIFY(!window_->Action("ActionAppCtrlSelectTable")->isEnabled());
    // The failure is told once the window has been made, never from inside
    // the opening (a box there would hold up whoever asked for the tables).
    QVERIFY(errors_.isEmpty());
    // QTRY_COMPARE keeps the event loop running until the compare holds or its timeout passes,
    // which lets the deferred report arrive.
    QTRY_COMPARE(errors_.size(), 1);
    QCOMPARE(errors_.first(), QStringLiteral("Cannot open the table \"%1\":\ncannot open").arg(Table("broken.QB2")));

    errors_.clear();
    // OpenTables takes a single string, with the paths joined by ParamSeparator.
    window_->OpenTables(JoinParams({Table("B.QB2"), Table("readonly.QB2"), Table("broken2.QB2")}, ParamSeparator));
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->currentIndex(), 0);  // new tabs do not take the focus
    // Views are in opening order: 0 CUSTOMER, 1 B, 2 readonly.
    QVERIFY(Fake(Sheet(2))->readOnly);  // opened read-only on the second try: no message for it
    QVERIFY(window_->Action("ActionTblCtrlClose")->isVisible());
    QVERIFY(window_->Action("ActionAppCtrlSelectTable")->isEnabled());
    QTRY_COMPARE(errors_.size(), 1);
    // The quote appended after broken.QB2 matches the way the first report quoted that file, so
    // this checks that the earlier failure is not reported again.
    QVERIFY2(errors_.first().contains(Table("broken2.QB2")) && !errors_.first().contains(Table("broken.QB2") + '"'),
             qPrintable(errors_.first()));
  }

  // Several tables that fail in one go make one report naming each file with
  // its reason; a relative path is named in full.
  void failuresOfOneGoMakeOneReport() {
    // The window starts with no tables, so every tab counted below comes from this OpenTables
    // call.
    Window({});
    const QString savedFolder = QDir::currentPath();
    // Changing the current folder makes the bare "broken2.QB2" resolve inside home; the folder is
    // restored at the end of the test.
    QDir::setCurrent(home_->Path());
    // Table() creates its files, but the relative name is passed as is and so names no created
    // file; only A opens.
    window_->OpenTables(JoinParams({Table("broken1.QB2"), Table("A.QB2"), QStringLiteral("broken2.QB2")}, ParamSeparator));
    QCOMPARE(Tabs()->count(), 1);
    QTRY_COMPARE(errors_.size(), 1);
    // The extra wait shows that no second report follows the first.
    QTest::qWait(50);
    // The count comes first, then each file in quotes with its reason, entries separated by a
    // blank line. The relative name appears as its full path.
    QCOMPARE(errors_, QStringList{QStringLiteral("Cannot open 2 tables:\n\n\"%1\":\ncannot open\n\n\"%2\":\ncannot open")
                                      .arg(Table("broken1.QB2"), Table("broken2.QB2"))});
    QDir::setCurrent(savedFolder);
  }

  void noDataModuleMeansNoTabAndSaysWhy() {
    // The window gets a null data access, so it cannot open anything; this test bypasses the
    // Window() helper.
    window_ = std::make_unique<TFrmRowlMainTst>(nullptr, QStringList{Table("CUSTOMER.QB2")});
    QCOMPARE(Tabs()->count(), 0);
    // With no tab there is no active view for Pack to act on.
    QVERIFY(!window_->Action("ActionTblToolPack")->isEnabled());
    QTRY_COMPARE(errors_.size(), 1);
    QVERIFY2(errors_.first().startsWith(QStringLiteral("Cannot open the table \"%1\":\n").arg(Table("CUSTOMER.QB2"))),
             qPrintable(errors_.first()));
    QVERIFY2(errors_.first().contains(QStringLiteral("No data module")), qPrintable(errors_.first()));
    // With no tab at all the report says how to go on.
    QVERIFY2(errors_.first().endsWith(QStringLiteral("\n\nDrop a table file on this window to open it.")),
             qPrintable(errors_.first()));
  }

  // Another spelling of the file an open tab holds brings that tab forward
  // instead of opening the table a second time.
  void sameFileUnderAnotherSpellingHasOneTab_data() {
    // Each row names the same file in another way. The tab count expected below shows that the
    // window treats every spelling as the file data/T.QB2.
    QTest::addColumn<QString>("spelling");  // relative to the test folder
    QTest::newRow("dot") << QStringLiteral("./data/T.QB2");
    QTest::newRow("dot dot") << QStringLiteral("data/../data/T.QB2");
    QTest::newRow("doubled slash") << QStringLiteral("data//T.QB2");
    QTest::newRow("other case") << QStringLiteral("data/t.qb2");
    QTest::newRow("link to the file") << QStringLiteral("link.QB2");
    QTest::newRow("link to the folder") << QStringLiteral("folder/T.QB2");
    // The hard link is made by link() further down, so it shares the file's data without being a
    // symbolic link.
    QTest::newRow("hard link") << QStringLiteral("data/HARD.QB2");
  }
  void sameFileUnderAnotherSpellingHasOneTab() {
    QFETCH(QString, spelling);
    // The data folder must exist first, because Table() only creates a file and not its folders.
    QDir().mkpath(home_->Path() + QStringLiteral("/data"));
    const QString table = Table("data/T.QB2");
    // This is a symbolic link to the file; the next line makes a symbolic link to the folder, so
    // folder/T.QB2 reaches the same file.
    QVERIFY(QFile::link(table, home_->Path() + QStringLiteral("/link.QB2")));
    QVERIFY(QFile::link(home_->Path() + QStringLiteral("/data"), home_->Path() + QStringLiteral("/folder")));
    // POSIX link() returns 0 on success. encodeName turns the QString into the platform's
    // file-name bytes.
    QCOMPARE(::link(QFile::encodeName(table).constData(), QFile::encodeName(home_->Path() + "/data/HARD.QB2").constData()), 0);
    // The row's spelling is joined to home to make an absolute path.
    const QString other = home_->Path() + QLatin1Char('/') + spelling;

    // Given at start together.
    Window({table, other});
    QCOMPARE(Tabs()->count(), 1);
    // Opened later, while another tab is in front: the table's tab comes forward.
    window_->OpenTables(Table("B.QB2"));
    Tabs()->setCurrentIndex(1);
    // Opening the same file again adds no tab; it switches back to tab 0, as the next two compares
    // show.
    window_->OpenTables(other);
    QCOMPARE(Tabs()->count(), 2);
    QCOMPARE(Tabs()->currentIndex(), 0);
    // Dropped.
    window_->show();
    // The window is shown and exposed before the drag events are sent straight to it.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    Tabs()->setCurrentIndex(1);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(other)});
    // The drag-enter event is sent before the drop, in the order a real drag would deliver them.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &drop);
    QCOMPARE(Tabs()->count(), 2);
    QCOMPARE(Tabs()->currentIndex(), 0);
    // The same spelling given first is the same table too.
    Window({other, table});
    QCOMPARE(Tabs()->count(), 1);
    // The tab keeps the spelling that was given first as its tooltip.
    QCOMPARE(Tabs()->tabToolTip(0), other);
    // The wait gives any deferred report time to arrive; none may, since the second spelling is
    // not a failure.
    QTest::qWait(20);
    QVERIFY(errors_.isEmpty());
  }

  // Two files of the same name in two folders are two tables.
  void sameNameInAnotherFolderIsAnotherTable() {
    // A second folder holds a file of the same name, T.QB2.
    QDir().mkpath(home_->Path() + QStringLiteral("/other"));
    Window({Table("T.QB2"), Table("other/T.QB2")});
    QCOMPARE(Tabs()->count(), 2);
  }

  // Tables in one folder share one alias. A and B in home use RowlMain0, and other/C uses
  // RowlMain1, so two aliases exist, each ending in a slash.
  void aliasesArePerFolder() {
    QDir().mkpath(home_->Path() + QStringLiteral("/other"));
    Window({Table("A.QB2"), Table("B.QB2"), Table("other/C.QB2")});
    QCOMPARE(data_->aliases.size(), 2);
    QCOMPARE(data_->aliases.value(QStringLiteral("RowlMain0")), home_->Path() + QLatin1Char('/'));
    QCOMPARE(data_->aliases.value(QStringLiteral("RowlMain1")), home_->Path() + QStringLiteral("/other/"));
    // Views 1 and 2 are B and other/C, and each refers to its folder's alias.
    QCOMPARE(Fake(Sheet(1))->databaseName, QStringLiteral("RowlMain0"));
    QCOMPARE(Fake(Sheet(2))->databaseName, QStringLiteral("RowlMain1"));
  }

  // Each toggle must flip the global option, its action, its toolbar button and every open view
  // together.
  void optionTogglesReachEveryViewAndTheirButtons() {
    Window({Table("A.QB2"), Table("B.QB2")});
    QList<FakeTableView*> views{Fake(Sheet(0)), Fake(Sheet(1))};
    // The entry pairs an action with its toolbar button, a read of the global option and a read of
    // what a view was given.
    struct Toggle {
      const char* action;
      const char* button;
      std::function<bool()> option;
      std::function<bool(FakeTableView*)> inView;
    };
    const Toggle toggles[] = {
        {"ActionOptTblConfirmDeletion", "ToolBtnOptTblConfirmDeletion", [] { return Options.ConfirmDeletion; },
         [](FakeTableView* v) { return v->confirmDeletion; }},
        {"ActionOptTblPersistantEdit", "ToolBtnOptTblPersistantEdit", [] { return Options.PersistantEdit; },
         [](FakeTableView* v) { return v->persistantEdit; }},
        {"ActionOptTblShowNavBar", "ToolBtnOptTblShowNavBar", [] { return Options.ShowNavBar; },
         [](FakeTableView* v) { return v->navBar; }},
    };
    for (const Toggle& toggle : toggles) {
      // Two rounds check both directions and leave the option as it started.
      for (int round = 0; round < 2; ++round) {
        const bool before = toggle.option();
        window_->Action(toggle.action)->trigger();
        QCOMPARE(toggle.option(), !before);
        QCOMPARE(window_->Action(toggle.action)->isChecked(), !before);
        QCOMPARE(window_->findChild<QToolButton*>(QLatin1String(toggle.button))->isChecked(), !before);
        // The option is checked in both views, not only in the active one.
        for (FakeTableView* view : views) QCOMPARE(toggle.inView(view), !before);
      }
    }
    // The toolbar toggle hides and shows the toolbar.
    QWidget* toolBar = window_->findChild<QWidget*>(QStringLiteral("ToolBar"));
    // Each trigger flips both the option and the toolbar's visibility.
    window_->Action("ActionOptAppShowToolBar")->trigger();
    QVERIFY(toolBar->isHidden());
    QVERIFY(!Options.ShowToolBar);
    window_->Action("ActionOptAppShowToolBar")->trigger();
    QVERIFY(!toolBar->isHidden());
    QVERIFY(Options.ShowToolBar);
  }

  // Index 0 is save, 1 is cancel and 2 is ask, matching both the array order and the
  // Options.ChangesOnExit values. The sequence 1, 0, 2, 1 goes through each and returns to one.
  void changesOnExitGroupKeepsExactlyOneDown() {
    Window({});
    const char* const actions[] = {"ActionOptAppChangesOnExitSave", "ActionOptAppChangesOnExitCancel",
                                   "ActionOptAppChangesOnExitQuery"};
    for (int policy : {1, 0, 2, 1}) {
      window_->Action(actions[policy])->trigger();
      QCOMPARE(Options.ChangesOnExit, policy);
      for (int other = 0; other < 3; ++other) {
        QCOMPARE(window_->Action(actions[other])->isChecked(), other == policy);
        // mid(6) drops the six letters "Action": "ActionOptAppChangesOnExitSave" becomes
        // "ToolBtnOptAppChangesOnExitSave".
        const QString button = QStringLiteral("ToolBtn") + QLatin1String(actions[other]).mid(6);
        QCOMPARE(window_->findChild<QToolButton*>(button)->isChecked(), other == policy);
      }
    }
  }

  // The values are saved, then loaded back before the window reads them, so creation reflects
  // stored settings.
  void storedOptionsShowOnCreation() {
    Options.ShowToolBar = false;
    // Stored value 7 matches none of the three policies.
    Options.ChangesOnExit = 7;
    SaveSettings();
    InitGlobalSettings();
    Window({});
    QVERIFY(window_->findChild<QWidget*>(QStringLiteral("ToolBar"))->isHidden());
    QVERIFY(!window_->Action("ActionOptAppShowToolBar")->isChecked());
    // Any stored policy other than save or cancel shows, and acts, as ask.
    QVERIFY(window_->Action("ActionOptAppChangesOnExitQuery")->isChecked());
    // The window shows ask but leaves the stored value at 7 untouched.
    QCOMPARE(Options.ChangesOnExit, 7);
  }

  // Before it is shown the action is checked; showing sets it from Options.EyeCandy, which is off
  // at that point.
  void eyeCandyFollowsTheOptionOnShowing() {
    Window({Table("A.QB2")});
    QVERIFY(window_->Action("ActionOptAppEyeCandy")->isChecked());  // starts checked
    window_->show();
    QVERIFY(!window_->Action("ActionOptAppEyeCandy")->isChecked());
    // With the option off, menus show no icons and toolbar buttons show only text.
    QVERIFY(!window_->Action("ActionTblToolPack")->isIconVisibleInMenu());
    auto* button = window_->findChild<QToolButton*>(QStringLiteral("ToolBtnTblToolPack"));
    QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextOnly);
    // The view's refresh count is taken so the toggle can be shown to refresh the active view
    // exactly once.
    const int refreshed = Fake(window_->ActiveView())->refreshed;
    window_->Action("ActionOptAppEyeCandy")->trigger();
    QVERIFY(Options.EyeCandy);
    QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
    QVERIFY(window_->Action("ActionTblToolPack")->isIconVisibleInMenu());
    QCOMPARE(Fake(window_->ActiveView())->refreshed, refreshed + 1);
    Options.EyeCandy = false;  // no closing animation in the rest of the test
  }

  void gridFontDialogAppliesToEveryView() {
    Window({Table("A.QB2"), Table("B.QB2")});
    // The test uses the first installed family; value(0) yields an empty name if none exists.
    QFont chosen(QFontDatabase::families().value(0));
    chosen.setPointSize(14);
    chosen.setUnderline(true);
    bool appliedWhileOpen = false;
    bool openAfterApply = false;
    // The timer runs inside the font dialog's modal loop, which the trigger opens. The trigger
    // blocks until the dialog closes, so the captured locals outlive the lambda.
    QTimer::singleShot(0, this, [&] {
      auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
      // Without a dialog both flags stay false, and the checks after the trigger fail.
      if (!dialog) return;
      dialog->setCurrentFont(chosen);
      // Apply takes the font without closing the dialog.
      if (auto* apply = dialog->findChild<QPushButton*>(QStringLiteral("FontDialogApply"))) apply->click();
      appliedWhileOpen = GridFont.UnderLine && GridFont.Size == 14;
      openAfterApply = dialog->isVisible();
      // The dialog is rejected on purpose. The compares below show that a font taken by Apply
      // stays even after the dialog is rejected.
      dialog->reject();
    });
    window_->Action("ActionOptTblGridFont")->trigger();
    QVERIFY(appliedWhileOpen);
    QVERIFY(openAfterApply);
    QCOMPARE(GridFont.Name, chosen.family());
    for (int index = 0; index < 2; ++index) {
      QVERIFY(Fake(Sheet(index))->font.underline());
      QCOMPARE(Fake(Sheet(index))->font.pointSize(), 14);
    }
  }

  // The font command picks the colour as well, stored as an explicit colour
  // and given to every view; cancelling the dialog keeps the stored one.
  void gridFontCommandPicksTheColorToo() {
    // The first round rejects the font dialog and the second accepts it.
    Window({Table("A.QB2"), Table("B.QB2")});
    // The colour stored before the dialogs is kept for the rejected round.
    const quint32 stored = GridFont.Color;
    for (bool accept : {false, true}) {
      bool pickedInDialog = false;
      QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // A zero-delay timer queued before the Colour click runs inside the colour dialog's modal
        // loop. It picks the colour there and then ends the font dialog.
        QTimer::singleShot(0, this, [&, dialog, accept] {
          auto* colors = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
          if (colors) {
            pickedInDialog = true;
            colors->setCurrentColor(QColor(10, 20, 30));
            colors->accept();
          }
          accept ? dialog->accept() : dialog->reject();
        });
        auto* button = dialog->findChild<QPushButton*>(QStringLiteral("FontDialogColor"));
        if (button) button->click();
      });
      window_->Action("ActionOptTblGridFont")->trigger();
      QVERIFY(pickedInDialog);
      // QColor(10, 20, 30) is stored with red in the low byte: 0x0A is 10, 0x14 is 20 and 0x1E is
      // 30, giving 0x001E140A.
      QCOMPARE(GridFont.Color, accept ? 0x001E140Au : stored);
    }
    // After the accepted round, both views carry the picked colour.
    for (int index = 0; index < 2; ++index) QCOMPARE(Fake(Sheet(index))->color, QColor(10, 20, 30));
  }

  void gridMenuIsFilledOnOpening() {
    Window({Table("beta.QB2"), Table("Alpha.QB2"), Table("gamma.QB2")});
    // View 0 is beta, the active tab, so the records entry reads its count.
    Fake(Sheet(0))->records = 42;
    auto* menu = window_->findChild<QMenu*>(QStringLiteral("PopupMenuGrid"));
    auto* tables = window_->findChild<QMenu*>(QStringLiteral("MIAppCtrlSelectTable"));
    auto* fields = window_->findChild<QMenu*>(QStringLiteral("MIVisibleFields"));
    for (int round = 0; round < 2; ++round) {  // refilling replaces, never adds up
      // Queuing close lets exec return. The menus are filled while exec opens the menu.
      QTimer::singleShot(0, menu, &QMenu::close);
      menu->exec(QPoint(0, 0));
      QCOMPARE(window_->findChild<QAction*>(QStringLiteral("MIRecords"))->text(), QStringLiteral("42 Records"));
      QStringList captions;
      for (QAction* item : tables->actions()) captions << item->text();
      // The names are sorted regardless of case: tab order beta, Alpha, gamma is listed as Alpha,
      // beta, gamma.
      QCOMPARE(captions, (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("gamma")}));
      // In the sorted list the active tab is at index 1.
      QVERIFY(tables->actions().at(1)->isChecked());  // "beta" is the active tab
      // The table under test has one field.
      QCOMPARE(fields->actions().size(), 4);          // show all, invert, separator, one field
    }
    // The menu entry gamma selects gamma's tab, which is index 2 in tab order.
    tables->actions().at(2)->trigger();
    QCOMPARE(Tabs()->currentIndex(), 2);
  }

  void ctrlTabWrapsAroundAndCtrlF4ClosesThenQuits() {
    Window({Table("A.QB2"), Table("B.QB2"), Table("C.QB2")});
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTabWidget* tabs = Tabs();
    // Starting at 0, Ctrl+Tab goes to 1, then 2, then wraps to 0.
    for (int expected : {1, 2, 0}) {
      QTest::keyClick(tabs, Qt::Key_Tab, Qt::ControlModifier);
      QCOMPARE(tabs->currentIndex(), expected);
    }
    // From 0, Ctrl+Shift+Tab wraps back to the last tab, 2.
    QTest::keyClick(tabs, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(tabs->currentIndex(), 2);
    // Shift+F10 opens the context menu beside the focused control.
    tabs->setFocus();
    auto* menu = window_->findChild<QMenu*>(QStringLiteral("PopupMenuGrid"));
    QWidget* focus = QApplication::focusWidget();
    // If focus is outside the window, the expected spot is taken from the window itself.
    if (!focus || focus->window() != window_.get()) focus = window_.get();
    // The menu is expected 10 pixels right and 10 down from the top-left of the focused control.
    const QPoint expected = focus->mapToGlobal(QPoint(10, 10));
    QTest::keyClick(tabs, Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->pos(), expected);
    menu->close();

    // FakeTableView::destroyed counts destroyed views across the whole program, so only its
    // increase is checked.
    const int destroyed = FakeTableView::destroyed;
    Fake(window_->ActiveView())->changes = true;  // closing a table drops its edits
    QTest::keyClick(window_.get(), Qt::Key_F4, Qt::ControlModifier);
    QCOMPARE(tabs->count(), 2);
    // Closing a tab destroys its view and asks nothing.
    QCOMPARE(FakeTableView::destroyed, destroyed + 1);
    QTest::keyClick(window_.get(), Qt::Key_F4, Qt::ControlModifier);
    QCOMPARE(tabs->count(), 1);
    // With one tab left the close command is hidden.
    QVERIFY(!window_->Action("ActionTblCtrlClose")->isVisible());
    // With one tab left the key quits, through the close query.
    Options.ChangesOnExit = ChangesOnExitAsk;
    Fake(window_->ActiveView())->changes = true;
    // Answering Cancel to the close query keeps the window and its tab.
    AnswerNextBox(this, QMessageBox::Cancel, nullptr);
    QTest::keyClick(window_.get(), Qt::Key_F4, Qt::ControlModifier);
    QVERIFY(window_->isVisible());
    QCOMPARE(tabs->count(), 1);
    // The window's keys work while it is the active window again.
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    // Answering No drops the edits and lets the window close.
    AnswerNextBox(this, QMessageBox::No, nullptr);
    QTest::keyClick(window_.get(), Qt::Key_F4, Qt::ControlModifier);
    QVERIFY(!window_->isVisible());
  }

  // Close table is hidden with one tab or none, but its key still quits.
  void ctrlF4QuitsWithOneTabOrNone_data() {
    QTest::addColumn<int>("tables");
    QTest::newRow("no tab") << 0;
    QTest::newRow("one tab") << 1;
  }
  void ctrlF4QuitsWithOneTabOrNone() {
    QFETCH(int, tables);
    // Row 0 starts with no tables, row 1 with one.
    Window(tables ? QStringList{Table("A.QB2")} : QStringList());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QVERIFY(!window_->Action("ActionTblCtrlClose")->isVisible());
    // The toolbar button for closing a table is hidden too, yet the key still closes the window.
    QVERIFY(!window_->findChild<QToolButton*>(QStringLiteral("ToolBtnTblCtrlClose"))->isVisible());
    QTest::keyClick(window_.get(), Qt::Key_F4, Qt::ControlModifier);
    QVERIFY(!window_->isVisible());
  }

  // A size stored on a larger monitor is fitted to this screen; a smaller
  // one is kept.
  void storedSizeIsFittedToTheScreen() {
    // The available geometry excludes areas such as panels.
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    InitGlobalSettings();
    // The stored size is far larger than the screen, so the window must be shrunk to fit it.
    Options.Width = screen.width() + 3000;
    Options.Height = screen.height() + 2000;
    SaveSettings();
    Window({});
    QVERIFY(window_->width() <= screen.width());
    QVERIFY(window_->height() <= screen.height());
    window_.reset();  // stores its own size
    // The size just stored by the old window is loaded, then replaced.
    InitGlobalSettings();
    Options.Width = 640;
    Options.Height = 300;
    SaveSettings();
    Window({});
    // 640 by 300 fits the screen and is above the minimum of 597 by 216, so it is kept exactly.
    QCOMPARE(window_->size(), QSize(640, 300));
  }

  // A restoring desktop starts the program with the open tables' full paths,
  // never with its own session options.
  void sessionRestartNamesTheOpenTables() {
    Window({});
    // With no table open there is nothing to restart with.
    QVERIFY(window_->RestartCommand().isEmpty());
    window_->OpenTables(JoinParams({Table("A.QB2"), Table("B.QB2")}, ParamSeparator));
    // The list starts with the program's executable path, followed by each open table in opening
    // order.
    QCOMPARE(window_->RestartCommand(),
             (QStringList{QCoreApplication::applicationFilePath(), Table("A.QB2"), Table("B.QB2")}));
  }

  // Views 0 and 2 have changes, so a policy that saves gives 2 posted, and one that drops gives 2
  // cancelled.
  void closeQueryPolicies_data() {
    QTest::addColumn<int>("policy");
    QTest::addColumn<int>("answer");  // the button pressed when asked, or 0
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("posted");
    QTest::addColumn<int>("cancelled");
    QTest::newRow("save") << 0 << 0 << true << 2 << 0;
    QTest::newRow("cancel") << 1 << 0 << true << 0 << 2;
    QTest::newRow("ask, yes") << 2 << int(QMessageBox::Yes) << true << 2 << 0;
    QTest::newRow("ask, no") << 2 << int(QMessageBox::No) << true << 0 << 2;
    // Cancel refuses the close, so nothing is posted or cancelled.
    QTest::newRow("ask, cancel") << 2 << int(QMessageBox::Cancel) << false << 0 << 0;
    // Stored 7 behaves like ask.
    QTest::newRow("stored 7 asks") << 7 << int(QMessageBox::No) << true << 0 << 2;
  }
  void closeQueryPolicies() {
    QFETCH(int, policy);
    QFETCH(int, answer);
    QFETCH(bool, closes);
    QFETCH(int, posted);
    QFETCH(int, cancelled);
    Window({Table("A.QB2"), Table("B.QB2"), Table("C.QB2")});
    Fake(Sheet(0))->changes = true;
    Fake(Sheet(2))->changes = true;
    Options.ChangesOnExit = policy;
    QString asked;
    // An answer of 0 means no box is expected, and none is answered.
    if (answer) AnswerNextBox(this, QMessageBox::StandardButton(answer), &asked);
    window_->show();
    // close() returns whether the window accepted the close.
    QCOMPARE(window_->close(), closes);
    if (answer) QCOMPARE(asked, QStringLiteral("You haven't saved your changes\nSave changes ?"));
    int totalPosted = 0, totalCancelled = 0;
    for (int index = 0; index < 3; ++index) {
      totalPosted += Fake(Sheet(index))->posted;
      totalCancelled += Fake(Sheet(index))->cancelled;
    }
    QCOMPARE(totalPosted, posted);
    QCOMPARE(totalCancelled, cancelled);
    QCOMPARE(Fake(Sheet(1))->posted + Fake(Sheet(1))->cancelled, 0);  // no changes, untouched
    // The changes flag is still set only when the close was refused.
    QCOMPARE(Fake(Sheet(0))->changes, !closes);
  }

  void saveThatFailsKeepsTheWindowOpenAndReportsTheError() {
    Window({Table("A.QB2")});
    Options.ChangesOnExit = ChangesOnExitSave;
    Fake(Sheet(0))->changes = true;
    Fake(Sheet(0))->postFails = true;
    window_->show();
    QVERIFY(!window_->close());
    QVERIFY(window_->isVisible());
    // The post failure is reported through the reporter, and the window refuses to close.
    QCOMPARE(errors_, QStringList{QStringLiteral("Key violation")});
  }

  // Each policy gets a new window; Window() releases the previous one first.
  void endOfSessionNeverAsks() {
    for (int policy : {0, 1, 2}) {
      Window({Table("A.QB2"), Table("B.QB2")});
      Options.ChangesOnExit = policy;
      Fake(Sheet(0))->changes = true;
      Fake(Sheet(1))->changes = true;
      Fake(Sheet(1))->postFails = true;  // saving it fails: its edit is dropped
      QVERIFY(window_->EndSession());  // a question would block here
      // Only the save policy posts at session end; cancel and ask both drop the edit, without
      // asking.
      QCOMPARE(Fake(Sheet(0))->posted, policy == 0 ? 1 : 0);
      QCOMPARE(Fake(Sheet(0))->cancelled, policy == 0 ? 0 : 1);
      // View 1's save fails in every policy and it ends cancelled.
      QCOMPARE(Fake(Sheet(1))->cancelled, 1);
      // Neither the failed save nor anything else is reported at session end.
      QVERIFY(errors_.isEmpty());
    }
  }

  // The dropped list includes a .dat file and a file expected to fail with the reason "cannot
  // open".
  void droppedFilesOpenWithoutAnExtensionCheck() {
    Window({});
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(Table("one.QB2")), QUrl::fromLocalFile(Table("two.dat")),
                  QUrl::fromLocalFile(Table("broken.QB2"))});
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &enter);
    // The drag is accepted even though one file does not end in .QB2.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &drop);
    QCOMPARE(Tabs()->count(), 2);
    // The tab text drops the extension, so two.dat shows as "two".
    QCOMPARE(Tabs()->tabText(1), QStringLiteral("two"));
    // The file that is no table is named, after the drop has been finished.
    QVERIFY(errors_.isEmpty());
    // The report comes only after the drop event has returned.
    QTRY_COMPARE(errors_, QStringList{QStringLiteral("Cannot open the table \"%1\":\ncannot open").arg(Table("broken.QB2"))});
  }

  void tableCommandsGoToTheActiveView() {
    Window({});
    // With no tab the table commands are disabled.
    QVERIFY(!window_->Action("ActionTblCtrlDuplicateField")->isEnabled());  // no table, nothing to do
    window_->OpenTables(Table("A.QB2"));
    window_->Action("ActionTblCtrlDuplicateField")->trigger();
    window_->Action("ActionTblToolPack")->trigger();
    // The commands reach the active view in the order they were triggered.
    QCOMPARE(Fake(window_->ActiveView())->executed,
             (QList<TTableCommand>{TTableCommand::DuplicateField, TTableCommand::Pack}));
  }

  // Without a desktop icon theme every action shows the program's own
  // picture for its image index, and no two indexes share one; toolbar
  // captions keep their trailing " ...".
  void everyPictureIsDistinctAndCaptionsStayWhole() {
    // The theme and its search paths are saved here and restored at the end.
    const QString savedTheme = QIcon::themeName();
    const QStringList savedPaths = QIcon::themeSearchPaths();
    QIcon::setThemeSearchPaths({});
    // An empty search path and a theme name that does not exist force each action onto the bundled
    // pictures.
    QIcon::setThemeName(QStringLiteral("rowlens-no-such-theme"));
    Window({});
    // The map goes from picture bytes to the image index that first produced them.
    QHash<QByteArray, int> pictures;  // picture bytes -> image index
    for (QAction* action : window_->findChildren<QAction*>(QRegularExpression(QStringLiteral("^Action")))) {
      const QImage image = action->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
      QVERIFY2(!image.isNull(), qPrintable(action->objectName()));
      const QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
      const int index = action->property("imageIndex").toInt();
      // value() returns the given index for a picture not seen yet. A picture already tied to
      // another index fails; the same picture for the same index is allowed.
      QVERIFY2(pictures.value(bytes, index) == index, qPrintable(action->objectName() + QStringLiteral(" shares a picture")));
      pictures.insert(bytes, index);
    }
    QSet<QByteArray> bundled;
    // Each of the kImageCount bundled images must come out at 16 by 16, and the set size check
    // that follows requires them all to be different.
    for (int index = 0; index < kImageCount; ++index) {
      const QImage image = BundledImage(index).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
      QCOMPARE(image.size(), QSize(16, 16));
      bundled.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    }
    QCOMPARE(bundled.size(), kImageCount);
    QVERIFY(!ApplicationIcon().pixmap(48, 48).isNull());

    // With the option off, the toolbar buttons show text only, which is what the caption checks
    // read.
    Options.EyeCandy = false;
    window_->show();
    for (const char* name : {"ToolBtnOptTblGridFont", "ToolBtnTblToolExport", "ToolBtnTblToolEmpty"}) {
      auto* button = window_->findChild<QToolButton*>(QLatin1String(name));
      QVERIFY2(button, name);
      QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextOnly);
      QVERIFY2(button->text().endsWith(QStringLiteral(" ...")), qPrintable(button->text()));
    }
    // The theme settings are restored only if every check above passed, since a failing check
    // returns early.
    QIcon::setThemeSearchPaths(savedPaths);
    QIcon::setThemeName(savedTheme);
  }

  void actionTableIsComplete() {
    Window({});
    struct Expected {
      const char* name;
      const char* caption;
      const char* shortcut;
      int image;
    };
    const Expected expected[] = {
        {"ActionTblCtrlPopUpIndexes", "Select index", "Alt+I", 1},
        {"ActionTblCtrlIndexOnActiveFld", "Set index on active field", "Ctrl+Return", 1},
        {"ActionTblCtrlDuplicateRecord", "Duplicate record", "Ctrl+Alt+D", 3},
        {"ActionOptTblPersistantEdit", "Persistant edit", "Ctrl+F2", 8},
        {"ActionAppCtrlQuit", "Quit application", "Alt+F4", 15},
        {"ActionAppCtrlAbout", "About application ...", "Shift+F1", 16},
        {"ActionTblCtrlClose", "Close table", "Ctrl+F4", 17},
        {"ActionAppCtrlSelectTable", "Select table", "Alt+T", 18},
        {"ActionTblToolImport", "Import ...", "", 24},
    };
    for (const Expected& e : expected) {
      QAction* action = window_->Action(e.name);
      QVERIFY2(action, e.name);
      QCOMPARE(action->text(), QLatin1String(e.caption));
      // An empty shortcut string gives an empty QKeySequence, so Import has no key.
      QCOMPARE(action->shortcut(), QKeySequence(QLatin1String(e.shortcut)));
      QCOMPARE(action->property("imageIndex").toInt(), e.image);
      QVERIFY(!action->icon().isNull());
    }
    // 27 actions have names starting with "Action".
    QCOMPARE(window_->findChildren<QAction*>(QRegularExpression(QStringLiteral("^Action"))).size(), 27);
    // The minimum size is 597 by 216.
    QCOMPARE(window_->minimumSize(), QSize(597, 216));
    QCOMPARE(window_->windowTitle(), QStringLiteral("Rowlens"));
  }

  void aboutCommandShowsTheEnglishAboutBox() {
    Window({});
    QString title;
    QStringList captions;
    QTimer::singleShot(0, this, [&] {
      // The about box is modal, so the trigger below blocks until OK closes it.
      auto* box = qobject_cast<TFrmTWVersionAbout*>(QApplication::activeModalWidget());
      QVERIFY(box);
      title = box->windowTitle();
      for (int i = 0; i < box->ListViewVersion->topLevelItemCount(); ++i)
        captions << box->ListViewVersion->topLevelItem(i)->text(0);
      box->BitBtnOK->click();
    });
    window_->Action("ActionAppCtrlAbout")->trigger();
    // The title is "About - " followed by the application's display name.
    QCOMPARE(title, QStringLiteral("About - ") + QGuiApplication::applicationDisplayName());
    QVERIFY(captions.contains(QStringLiteral("Homepage")));
    QVERIFY(captions.contains(QStringLiteral("E-Mail")));
    QVERIFY(captions.contains(QStringLiteral("Programmers")));
  }

 private:
  // Opening for writing creates an empty file, or truncates an existing one, inside home and
  // returns its absolute path. The folder must exist, because the result of open is not checked.
  QString Table(const char* name) const {
    const QString path = home_->Path() + QLatin1Char('/') + QLatin1String(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    return path;
  }
  // The old window is destroyed first, so it stores its settings before they are loaded again and
  // the new window is built from them.
  void Window(const QStringList& args) {
    window_.reset();
    InitGlobalSettings();
    window_ = std::make_unique<TFrmRowlMainTst>(data_.get(), args);
  }
  // The tab widget is found by its object name, "PageControl".
  QTabWidget* Tabs() const { return window_->findChild<QTabWidget*>(QStringLiteral("PageControl")); }
  // Views are indexed by opening order, which the tests use as tab order.
  TRowlTableView* Sheet(int index) const { return window_->Views().at(index); }

  // The home folder for the current test is made in init and removed in cleanup.
  std::unique_ptr<TestHome> home_;
  // The data access object is given to each window the fixture makes.
  std::unique_ptr<FakeDataAccess> data_;
  // The window under test is replaced by each Window() call.
  std::unique_ptr<TFrmRowlMainTst> window_;
  // errors_ holds every text given to the reporter, in order.
  QStringList errors_;
};

// QTEST_MAIN provides main, creates the application object and runs every private slot.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
