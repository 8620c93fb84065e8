// The main window's actions, toolbar and popup menus.
#include "RowlMainTst.h"
#include "RowlMainTstImages.h"
#include "RowlToolBar.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QShortcut>
#include <QTabWidget>
#include <QToolButton>

namespace {

// One row of kActions. It holds the action's object name, which is also its key in actions_, a
// category kept as a property, the caption, the hint, an index into the image list and a shortcut
// in the toolkit's portable key text.
struct TActionDef {
  const char* Name;
  const char* Category;
  const char* Caption;
  const char* Hint;
  int Image;
  const char* Shortcut;  // empty: none
};

// Every action with its caption, hint, picture and keys held down together.
constexpr TActionDef kActions[] = {
    {"ActionTblCtrlPopUpIndexes", "TblCtrl", "Select index", "Select fields to sort on", 1, "Alt+I"},
    {"ActionTblCtrlPopUpFields", "TblCtrl", "Select fields", "Select what fields are to be visible", 0, "Alt+F"},
    {"ActionTblCtrlSelectIndex", "TblCtrl", "Select index", "Select fields to sort on", 1, ""},
    {"ActionTblCtrlIndexOnActiveFld", "TblCtrl", "Set index on active field",
     "Sort the table on active field if possible", 1, "Ctrl+Return"},
    {"ActionTblCtrlVisibleFields", "TblCtrl", "Select fields", "Select what fields are to be visible", 0, ""},
    {"ActionTblCtrlDuplicateField", "TblCtrl", "Duplicate field", "Duplicates the value of the prior records field", 2,
     "Ctrl+D"},
    {"ActionTblCtrlDuplicateRecord", "TblCtrl", "Duplicate record", "Duplicates prior or current record values", 3,
     "Ctrl+Alt+D"},
    {"ActionTblToolEmpty", "TblTool", "Empty table ...", "Deletes all records in the table", 4, ""},
    {"ActionTblToolPack", "TblTool", "Pack table ...",
     "Removes unused records and sets counters to lowest possible values", 5, ""},
    {"ActionTblToolReIndex", "TblTool", "Reindex table ...", "Recreates all indexes in the table", 6, ""},
    {"ActionOptTblConfirmDeletion", "OptTbl", "Confirm deletion", "Toggles confirmation for deleting records", 7, ""},
    {"ActionOptTblPersistantEdit", "OptTbl", "Persistant edit", "Toggles constant caret visibility", 8, "Ctrl+F2"},
    {"ActionOptTblGridFont", "OptTbl", "Grid font ...", "Sets the font of grids text", 9, ""},
    {"ActionOptTblShowNavBar", "OptTbl", "Show navigationbar", "Toggles the visibility of the navigationbar", 10,
     "Alt+N"},
    {"ActionOptAppShowToolBar", "OptApp", "Show toolbar", "Toggles the visibility of the toolbar", 11, "Alt+B"},
    {"ActionOptAppChangesOnExitSave", "OptApp", "Save changes on exit", "Save all tables unsaved data on exit", 12, ""},
    {"ActionOptAppChangesOnExitCancel", "OptApp", "Cancel changes on exit", "Cancels all tables unsaved data on exit",
     13, ""},
    {"ActionOptAppChangesOnExitQuery", "OptApp", "Query for changes on exit", "Queries for tables unsaved data on exit",
     14, ""},
    {"ActionAppCtrlQuit", "AppCtrl", "Quit application", "Exit application", 15, "Alt+F4"},
    {"ActionAppCtrlAbout", "AppCtrl", "About application ...", "Shows information about the program", 16, "Shift+F1"},
    {"ActionTblCtrlClose", "TblCtrl", "Close table", "Closes the selected table", 17, "Ctrl+F4"},
    {"ActionAppCtrlSelectTable", "AppCtrl", "Select table", "Select wich tabel to show/edit", 18, "Alt+T"},
    {"ActionOptAppEyeCandy", "OptApp", "Eyecandy", "Gives the eyes some more sweet stuff", 19, ""},
    {"ActionTblCtrlInvertVisibleFields", "TblCtrl", "Invert selection", "", 22, ""},
    {"ActionTblCtrlShowAllFields", "TblCtrl", "Show all", "", 21, ""},
    {"ActionTblToolExport", "TblTool", "Export ...", "Export data to a csv file", 23, ""},
    {"ActionTblToolImport", "TblTool", "Import ...", "Import data from a csv file", 24, ""},
};

// Menu items that belong to the menu and are kept when it is refilled.
constexpr int kFixedItem = -1;

// Separators made here carry kFixedItem like the fixed actions, so they survive a refill of their
// menu along with those actions.
QAction* FixedSeparator(QMenu* menu) {
  QAction* separator = menu->addSeparator();
  separator->setData(kFixedItem);
  return separator;
}

}  // namespace

// Builds every action from kActions, marks the option actions checkable and makes the three
// changes-on-exit policies exclusive. Each table command is wired through commands_, and the other
// actions are connected to their handlers.
void TFrmRowlMainTst::CreateActions() {
  for (const TActionDef& def : kActions) {
    auto* action = new QAction(QString::fromLatin1(def.Caption), this);
    // Toolbar captions are the whole caption: the toolkit's own button text
    // would drop the trailing " ..." that says a dialog follows.
    action->setIconText(action->text());
    action->setObjectName(QLatin1String(def.Name));
    action->setProperty("category", QLatin1String(def.Category));
    action->setProperty("imageIndex", def.Image);
    action->setIcon(ImageListIcon(def.Image));
    const QString hint = QString::fromLatin1(def.Hint);
    action->setStatusTip(hint);
    // With an empty hint, the tooltip falls back to the caption, as for the two field-wide
    // actions.
    action->setToolTip(hint.isEmpty() ? action->text() : hint);
    if (*def.Shortcut) {
      QList<QKeySequence> keys{QKeySequence(QString::fromLatin1(def.Shortcut))};
      // The Enter key of the keypad counts as well.
      if (QLatin1String(def.Shortcut) == QLatin1String("Ctrl+Return"))
        keys << QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Enter));
      action->setShortcuts(keys);
      // With WindowShortcut, the keys work from any widget of this window, not only when the
      // action's own widget has focus.
      action->setShortcutContext(Qt::WindowShortcut);
    }
    addAction(action);  // shortcuts work while the toolbar or menus are hidden
    // Stored by object name, which is how Action() finds it.
    actions_.insert(action->objectName(), action);
  }

  for (const char* name : {"ActionOptTblConfirmDeletion", "ActionOptTblPersistantEdit", "ActionOptTblShowNavBar",
                           "ActionOptAppShowToolBar", "ActionOptAppEyeCandy", "ActionOptAppChangesOnExitSave",
                           "ActionOptAppChangesOnExitCancel", "ActionOptAppChangesOnExitQuery"})
    Action(name)->setCheckable(true);
  // Exclusive: checking one policy unchecks the other two.
  changesOnExitGroup_ = new QActionGroup(this);
  changesOnExitGroup_->setExclusive(true);
  for (const char* name :
       {"ActionOptAppChangesOnExitSave", "ActionOptAppChangesOnExitCancel", "ActionOptAppChangesOnExitQuery"})
    changesOnExitGroup_->addAction(Action(name));
  Action("ActionOptAppEyeCandy")->setChecked(true);  // the look is matched to the option on showing
  // Hidden until a second tab is open; UpdateTabActions shows it from then on.
  Action("ActionTblCtrlClose")->setVisible(false);
  // A hidden action's keys do nothing in this toolkit, yet with one tab (or
  // none) Close table's keys must still quit. While the action is hidden this
  // stand-in takes its keys; while it shows it must not, or the keys would be
  // ambiguous and do nothing at all.
  auto* closeKeys = new QShortcut(this);
  closeKeys->setObjectName(QStringLiteral("ShortcutTblCtrlClose"));
  closeKeys->setKeys(Action("ActionTblCtrlClose")->shortcuts());
  closeKeys->setContext(Qt::WindowShortcut);
  connect(closeKeys, &QShortcut::activated, this, [this] { CloseTable(); });
  const auto followAction = [this, closeKeys] { closeKeys->setEnabled(!Action("ActionTblCtrlClose")->isVisible()); };
  connect(Action("ActionTblCtrlClose"), &QAction::changed, closeKeys, followAction);
  followAction();
  // Disabled until there are two tabs to choose between.
  Action("ActionAppCtrlSelectTable")->setEnabled(false);

  const std::pair<const char*, TTableCommand> tableCommands[] = {
      {"ActionTblCtrlIndexOnActiveFld", TTableCommand::IndexOnActiveField},
      {"ActionTblCtrlDuplicateField", TTableCommand::DuplicateField},
      {"ActionTblCtrlDuplicateRecord", TTableCommand::DuplicateRecord},
      {"ActionTblToolEmpty", TTableCommand::Empty},
      {"ActionTblToolPack", TTableCommand::Pack},
      {"ActionTblToolReIndex", TTableCommand::Reindex},
      {"ActionTblToolExport", TTableCommand::Export},
      {"ActionTblToolImport", TTableCommand::Import},
      {"ActionTblCtrlShowAllFields", TTableCommand::ShowAllFields},
      {"ActionTblCtrlInvertVisibleFields", TTableCommand::InvertVisibleFields},
  };
  // Each command action is recorded in commands_ for UpdateCommandStates and runs its command on
  // the active view.
  for (const auto& [name, command] : tableCommands) {
    QAction* action = Action(name);
    commands_.insert(action, command);
    connect(action, &QAction::triggered, this, [this, command] { RunTableCommand(command); });
  }

  connect(Action("ActionOptTblConfirmDeletion"), &QAction::triggered, this, [this] { ToggleConfirmDeletion(); });
  connect(Action("ActionOptTblPersistantEdit"), &QAction::triggered, this, [this] { TogglePersistantEdit(); });
  connect(Action("ActionOptTblShowNavBar"), &QAction::triggered, this, [this] { ToggleShowNavBar(); });
  connect(Action("ActionOptAppShowToolBar"), &QAction::triggered, this, [this] { ToggleShowToolBar(); });
  connect(Action("ActionOptAppEyeCandy"), &QAction::triggered, this, [this] { ToggleEyeCandy(); });
  connect(Action("ActionOptTblGridFont"), &QAction::triggered, this, [this] { ChooseGridFont(); });
  connect(Action("ActionOptAppChangesOnExitSave"), &QAction::triggered, this, [this] { SetChangesOnExit(0); });
  connect(Action("ActionOptAppChangesOnExitCancel"), &QAction::triggered, this, [this] { SetChangesOnExit(1); });
  connect(Action("ActionOptAppChangesOnExitQuery"), &QAction::triggered, this, [this] { SetChangesOnExit(2); });
  // Quit goes through close(), so closeEvent and its close query still run.
  connect(Action("ActionAppCtrlQuit"), &QAction::triggered, this, &QWidget::close);
  connect(Action("ActionAppCtrlAbout"), &QAction::triggered, this, [this] { About(); });
  connect(Action("ActionTblCtrlClose"), &QAction::triggered, this, [this] { CloseTable(); });
}

// Builds a split button: the main part triggers the action and the arrow opens the menu. ToolBar
// and the menu must exist already.
QToolButton* TFrmRowlMainTst::DropDownButton(const char* name, QAction* action, QMenu* menu) {
  auto* button = new QToolButton(ToolBar);
  button->setObjectName(QLatin1String(name));
  button->setDefaultAction(action);
  button->setMenu(menu);
  // MenuButtonPopup keeps a separate arrow part next to the button.
  button->setPopupMode(QToolButton::MenuButtonPopup);
  ToolBar->AddButton(button);
  // The action's own job is to drop the menu down, as the arrow does.
  connect(action, &QAction::triggered, this, [this, button, menu] { DropDown(button, menu); });
  return button;
}

void TFrmRowlMainTst::CreateToolBar() {
  ToolBar = new TRowlToolBar(this);
  ToolBar->setObjectName(QStringLiteral("ToolBar"));

  ToolBtnAppCtrlSelectTable = DropDownButton("ToolBtnAppCtrlSelectTable", Action("ActionAppCtrlSelectTable"), PopupMenuTable);
  ToolBtnTblCtrlSelectIndex = DropDownButton("ToolBtnTblCtrlSelectIndex", Action("ActionTblCtrlSelectIndex"), PopupMenuIndex);
  ToolBtnTblCtrlVisibleFields =
      DropDownButton("ToolBtnTblCtrlVisibleFields", Action("ActionTblCtrlVisibleFields"), PopupMenuFields);

  // Null names are separators; each button is named after its action.
  const char* const buttons[] = {
      nullptr, "ActionTblCtrlDuplicateField", "ActionTblCtrlDuplicateRecord", nullptr, "ActionTblToolEmpty",
      "ActionTblToolPack", "ActionTblToolReIndex", "ActionTblToolExport", "ActionTblToolImport", nullptr,
      "ActionOptTblConfirmDeletion", "ActionOptTblPersistantEdit", "ActionOptTblGridFont", nullptr,
      "ActionOptAppChangesOnExitSave", "ActionOptAppChangesOnExitCancel", "ActionOptAppChangesOnExitQuery", nullptr,
      "ActionTblCtrlClose", "ActionAppCtrlQuit", "ActionAppCtrlAbout", "ActionOptTblShowNavBar",
      "ActionOptAppShowToolBar", "ActionOptAppEyeCandy",
  };
  for (const char* name : buttons) {
    if (!name) {
      ToolBar->AddSeparator();
      continue;
    }
    // The button name replaces the Action prefix with ToolBtn, so ActionTblToolPack becomes
    // ToolBtnTblToolPack. sizeof counts the terminating zero, hence the minus one.
    ToolBar->AddAction(Action(name), QStringLiteral("ToolBtn") + QLatin1String(name).mid(int(sizeof("Action") - 1)));
  }
}

// Builds the four popup menus. Each one has its contents set by a handler that runs every time it
// is about to show.
void TFrmRowlMainTst::CreateMenus() {
  PopupMenuTable = new QMenu(this);
  PopupMenuTable->setObjectName(QStringLiteral("PopupMenuTable"));
  connect(PopupMenuTable, &QMenu::aboutToShow, this, [this] { FillTableMenu(PopupMenuTable); });

  PopupMenuIndex = new QMenu(this);
  PopupMenuIndex->setObjectName(QStringLiteral("PopupMenuIndex"));
  connect(PopupMenuIndex, &QMenu::aboutToShow, this, [this] { FillIndexMenu(PopupMenuIndex); });

  // Marked fixed so that refilling the fields menus keeps them; they appear in both the fields
  // popup and the grid's visible-fields submenu.
  Action("ActionTblCtrlShowAllFields")->setData(kFixedItem);
  Action("ActionTblCtrlInvertVisibleFields")->setData(kFixedItem);
  PopupMenuFields = new QMenu(this);
  PopupMenuFields->setObjectName(QStringLiteral("PopupMenuFields"));
  PopupMenuFields->addAction(Action("ActionTblCtrlShowAllFields"));
  PopupMenuFields->addAction(Action("ActionTblCtrlInvertVisibleFields"));
  FixedSeparator(PopupMenuFields);
  connect(PopupMenuFields, &QMenu::aboutToShow, this, [this] { FillFieldsMenu(PopupMenuFields); });

  PopupMenuGrid = new QMenu(this);
  PopupMenuGrid->setObjectName(QStringLiteral("PopupMenuGrid"));
  // Kept disabled, so it only shows text; it starts as "0 Records".
  MIRecords = PopupMenuGrid->addAction(QStringLiteral("0 Records"));
  MIRecords->setObjectName(QStringLiteral("MIRecords"));
  MIRecords->setEnabled(false);
  PopupMenuGrid->addSeparator();
  PopupMenuGrid->addAction(Action("ActionTblCtrlIndexOnActiveFld"));

  // Each submenu is owned by the grid menu, and its menu action carries the same object name, so
  // either one can be found by that name.
  auto subMenu = [this](const char* name, const char* caption, const char* hint, int image) {
    auto* menu = new QMenu(QString::fromLatin1(caption), PopupMenuGrid);
    menu->setObjectName(QLatin1String(name));
    menu->menuAction()->setObjectName(QLatin1String(name));
    menu->menuAction()->setStatusTip(QString::fromLatin1(hint));
    menu->menuAction()->setToolTip(QString::fromLatin1(hint));
    menu->setIcon(ImageListIcon(image));
    menu->setToolTipsVisible(true);
    PopupMenuGrid->addMenu(menu);
    return menu;
  };
  MISelectIndex = subMenu("MISelectIndex", "Select index (Alt+I)", "Select fields to sort on", 1);
  MIVisibleFields = subMenu("MIVisibleFields", "Visible fields (Alt+F)", "Select what fields are to be visible", 0);
  MIVisibleFields->addAction(Action("ActionTblCtrlShowAllFields"));
  MIVisibleFields->addAction(Action("ActionTblCtrlInvertVisibleFields"));
  FixedSeparator(MIVisibleFields);
  for (const char* name : {"ActionTblCtrlDuplicateField", "ActionTblCtrlDuplicateRecord", "ActionTblToolEmpty",
                           "ActionTblToolPack", "ActionTblToolReIndex", "ActionTblToolExport", "ActionTblToolImport",
                           "ActionTblCtrlClose"})
    PopupMenuGrid->addAction(Action(name));
  PopupMenuGrid->addSeparator();
  MIAppCtrlSelectTable = subMenu("MIAppCtrlSelectTable", "Select table (Alt+T)", "", 18);
  MIOptions = subMenu("MIOptions", "Options", "", 20);
  for (const char* name : {"ActionOptTblConfirmDeletion", "ActionOptTblPersistantEdit", "ActionOptTblGridFont",
                           "ActionOptTblShowNavBar", "ActionOptAppShowToolBar", "ActionOptAppEyeCandy"})
    MIOptions->addAction(Action(name));
  MIOptions->addSeparator();
  // The policy actions are added in the group's order: save, cancel, query.
  for (QAction* action : changesOnExitGroup_->actions()) MIOptions->addAction(action);
  PopupMenuGrid->addAction(Action("ActionAppCtrlQuit"));
  // This platform gives the program no menu of its own on the window frame,
  // so the About entry lives here, at the end of the window's context menu.
  PopupMenuGrid->addAction(Action("ActionAppCtrlAbout"));
  connect(PopupMenuGrid, &QMenu::aboutToShow, this, [this] { FillPopupMenuGrid(); });

  // Tooltips are turned on so that the hints show over menu entries.
  for (QMenu* menu : {PopupMenuGrid, PopupMenuFields, PopupMenuIndex, PopupMenuTable}) menu->setToolTipsVisible(true);
}
