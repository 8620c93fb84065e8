#pragma once
// The main window: one tab per open table, every command the user can give,
// the options, and the running instance's side of the single-instance
// hand-off.
#include "RowlTableView.h"

#include <QHash>
#include <QStringList>
#include <QWidget>

#include <optional>

class QAction;
class QActionGroup;
class QFontDialog;
class QMenu;
class QTabWidget;
class QToolButton;
class TPrevInstServer;
class TRowlDataAccess;
class TRowlTabSheet;
class TRowlToolBar;

class TFrmRowlMainTst : public QWidget {
  Q_OBJECT
 public:
  // Loads the settings, builds the window, listens for new instances and
  // opens the tables named in Args. Data may be null while no data module
  // exists: then no table can open.
  TFrmRowlMainTst(TRowlDataAccess* data, const QStringList& args, QWidget* parent = nullptr);
  // Stores the window size (in the normal state only) and the settings and
  // closes the default session.
  ~TFrmRowlMainTst() override;

  // Text: one path, or several joined by ParamSeparator. Opens each path that
  // no tab holds yet in a new tab; a path naming the file of an open tab (in
  // any spelling) brings that tab forward instead. A table that cannot be
  // opened gets no tab; the files that failed are named, with the reason,
  // in one report (ReportError) given after this call has returned.
  void OpenTables(const QString& text);

  // Creates the view in Tab and opens the table; raises on failure.
  void OpenTableInTab(TRowlTabSheet* tab, const QString& path);

  // The close query: applies the changes-on-exit policy to unsaved edits;
  // false keeps the window open. Raises when posting fails.
  bool CloseQuery();
  // The end of the user's session: unsaved edits are posted (policy save;
  // cancelled if that fails) or cancelled, never asked about. Returns the
  // close query's answer.
  bool EndSession();
  // A new instance asked to see the running one.
  void RestoreOrRaise();
  // How a desktop that restores sessions starts the program again: the
  // program and the full paths of the open tables; empty (not at all) when
  // no table is open.
  QStringList RestartCommand() const;
  // False when another program held the single-instance socket at creation.
  bool ListensForNewStarts() const;

  // The view of the active tab, or null.
  TRowlTableView* ActiveView() const;
  QList<TRowlTableView*> Views() const;
  QAction* Action(const char* name) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Building (RowlMainTstActions.cpp).
  void CreateActions();
  void CreateToolBar();
  void CreateMenus();
  QToolButton* DropDownButton(const char* name, QAction* action, QMenu* menu);

  // Menus filled on opening (RowlMainTstMenus.cpp).
  void FillPopupMenuGrid();
  void FillTableMenu(QMenu* menu);
  void FillFieldsMenu(QMenu* menu);
  void FillIndexMenu(QMenu* menu);
  void DropDown(QToolButton* button, QMenu* menu);
  void PopUpAtFocus(QMenu* menu);

  // Options (RowlMainTstOptions.cpp).
  void ToggleConfirmDeletion();
  void TogglePersistantEdit();
  void ToggleShowNavBar();
  void ToggleShowToolBar();
  void SetChangesOnExit(int policy);
  void ChooseGridFont();
  // Takes Font, and the colour chosen in the dialog if any, as the grid font.
  void ApplyGridFont(const QFont& font);
  void ChooseGridColor();
  void ToggleEyeCandy();
  void ApplyLook();
  void ShowOptionStates();

  // A path that could not be opened and why.
  struct TOpenFailure {
    QString Path;
    QString Reason;
  };
  // The one report for the failures of one OpenTables call.
  static QString OpenFailureMessage(const QList<TOpenFailure>& failures);

  // Tabs and commands.
  // The tab that holds Path's table, by its text or by the file it names.
  TRowlTabSheet* TabOf(const QString& path) const;
  void CloseTable();
  void UpdateTabActions();
  void UpdateCommandStates();
  void RunTableCommand(TTableCommand command);
  void About();
  void SelectTab(int step);

  TRowlDataAccess* data_;
  TPrevInstServer* server_ = nullptr;
  bool shown_ = false;

  QHash<QString, QAction*> actions_;
  QHash<QAction*, TTableCommand> commands_;
  QActionGroup* changesOnExitGroup_ = nullptr;

  QTabWidget* PageControl = nullptr;
  TRowlToolBar* ToolBar = nullptr;
  QToolButton* ToolBtnAppCtrlSelectTable = nullptr;
  QToolButton* ToolBtnTblCtrlSelectIndex = nullptr;
  QToolButton* ToolBtnTblCtrlVisibleFields = nullptr;
  QMenu* PopupMenuGrid = nullptr;
  QMenu* PopupMenuFields = nullptr;
  QMenu* PopupMenuIndex = nullptr;
  QMenu* PopupMenuTable = nullptr;
  QMenu* MISelectIndex = nullptr;
  QMenu* MIVisibleFields = nullptr;
  QMenu* MIAppCtrlSelectTable = nullptr;
  QMenu* MIOptions = nullptr;
  QAction* MIRecords = nullptr;
  QFontDialog* FontDialog = nullptr;
  // The colour picked while the font dialog is open, until OK or Apply.
  std::optional<quint32> chosenGridColor_;
};
