/*
 * Builds and runs the main window, with one tab page per open table, each holding a table view
 * made by the data module. Paths come from the command line, from later starts through the
 * single-instance server, and from drops. All of them go through OpenTables, which brings forward
 * a tab already holding the file or else opens the table in a new tab with OpenTableInTab. Table
 * command actions are enabled from the active view's CommandEnabled whenever the tab or that
 * view's state changes. Closing, the end of the desktop session and the destructor apply the
 * changes-on-exit policy, and the destructor also saves the settings.
 */
#include "RowlMainTst.h"

#include "PrevInst.h"
#include "PrevInstProtocol.h"
#include "PrevInstServer.h"
#include "RegSpecial.h"
#include "RowlCollation.h"
#include "RowlDataAccess.h"
#include "RowlGlobal.h"
#include "RowlTabSheet.h"
#include "RowlToolBar.h"
#include "RowlUserMessage.h"
#include "RowlensApplication.h"
#include "TWAboutVersion.h"
#include "Utility.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QSessionManager>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace {

// Doubles each ampersand so the tab shows it literally instead of taking it as a mnemonic marker:
// "R&D" becomes "R&&D".
QString TabText(const QString& caption) {
  QString text = caption;
  return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Releases a view that did not make it into its tab.
struct TViewGuard {
  TRowlTableView* view;
  // OpenTableInTab sets view to null once the tab owns it, so this delete only runs when a step
  // before that threw.
  ~TViewGuard() { delete view; }
};

}  // namespace

TFrmRowlMainTst::TFrmRowlMainTst(TRowlDataAccess* data, const QStringList& args, QWidget* parent)
    : QWidget(parent), data_(data) {
  setObjectName(QStringLiteral("FrmRowlMainTst"));
  setWindowTitle(QStringLiteral("Rowlens"));
  setMinimumSize(597, 216);
  resize(589, 349);

  // The order matters: CreateMenus uses changesOnExitGroup_ and the actions made by CreateActions,
  // and CreateToolBar hands the popup menus to its drop-down buttons, which would get null menus
  // before CreateMenus.
  CreateActions();
  CreateMenus();
  CreateToolBar();

  // The tab widget sits in an inner page with a 4-pixel margin, while the toolbar runs from edge
  // to edge.
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  PageControl->setUsesScrollButtons(true);
  PageControl->tabBar()->setExpanding(false);
  auto* page = new QWidget(this);
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(4, 4, 4, 4);
  pageLayout->addWidget(PageControl);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ToolBar);
  layout->addWidget(page, 1);
  // Each tab switch re-evaluates which table commands the new active view allows.
  connect(PageControl, &QTabWidget::currentChanged, this, [this] { UpdateCommandStates(); });
  connect(Action("ActionTblCtrlPopUpIndexes"), &QAction::triggered, this, [this] { PopUpAtFocus(PopupMenuIndex); });
  connect(Action("ActionTblCtrlPopUpFields"), &QAction::triggered, this, [this] { PopUpAtFocus(PopupMenuFields); });

  // A damaged or mistyped settings value is reported; the window is built
  // all the same with the values read so far and defaults for the rest.
  try {
    LoadSettings();
  } catch (const std::exception& error) {
    ReportError(QString::fromUtf8(error.what()));
  }
  try {
    LoadCollationLocale();
  } catch (const std::exception& error) {
    ReportError(QString::fromUtf8(error.what()));
  }
  // The minimum size raises a smaller width; a stored size larger than the
  // screen (kept from a larger monitor) is fitted to it.
  QSize size(Options.Width, Options.Height);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size());
  resize(size);
  ShowOptionStates();
  if (!Options.ShowToolBar) Action("ActionOptAppShowToolBar")->trigger();  // hides the toolbar

  // Later starts reach this window here: a restore request raises it, and the parameters they send
  // go through the same OpenTables path as the command line.
  server_ = new TPrevInstServer(QString::fromLatin1(kMainWindowClassName), AppID, this);
  connect(server_, &TPrevInstServer::RestoreRequested, this, &TFrmRowlMainTst::RestoreOrRaise);
  connect(server_, &TPrevInstServer::ParametersReceived, this, &TFrmRowlMainTst::OpenTables);
  if (!server_->Listen())
    qWarning("Rowlens: another program holds the socket %s; later starts cannot reach this window.",
             qPrintable(PrevInstSocketPath()));
  ReleaseStartupLock();

  qApp->installEventFilter(this);  // sees every key before the focused control
  // The session manager's logout is cancelled whenever EndSession answers that the window may not
  // close.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
    if (!EndSession()) manager.cancel();
  });
  // By default a restoring desktop would start the program again with its
  // session options, which would read as table paths: it is started with the
  // open tables instead, or not at all.
  connect(qApp, &QGuiApplication::saveStateRequest, this, [this](QSessionManager& manager) {
    const QStringList command = RestartCommand();
    if (command.isEmpty()) {
      manager.setRestartHint(QSessionManager::RestartNever);
    } else {
      manager.setRestartHint(QSessionManager::RestartIfRunning);
      manager.setRestartCommand(command);
    }
    // An empty discard command: nothing needs removing when a saved session is dropped.
    manager.setDiscardCommand(QStringList());
  });

  // The start arguments are joined into one parameter text, so they are opened exactly like the
  // paths sent by a later start.
  const QString joined = JoinParams(args, ParamSeparator);
  if (!joined.isEmpty()) OpenTables(joined);
  UpdateCommandStates();
  setAcceptDrops(true);
}

TFrmRowlMainTst::~TFrmRowlMainTst() {
  qApp->removeEventFilter(this);
  if (!(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))) {
    Options.Width = width();
    Options.Height = height();
  }
  // Both saves share one try, so a failure in SaveSettings also skips SaveCollationLocale.
  try {
    SaveSettings();
    SaveCollationLocale();
  } catch (const std::exception& error) {
    ReportError(QString::fromUtf8(error.what()));
  }
  // Views first: they close their datasets while the session is still open.
  while (PageControl->count() > 0) delete PageControl->widget(0);
  if (data_) data_->CloseDefaultSession();
}

// Returns null for a name that is not in actions_; the callers dereference the result, so every
// name passed must be one of kActions.
QAction* TFrmRowlMainTst::Action(const char* name) const { return actions_.value(QLatin1String(name)); }

TRowlTableView* TFrmRowlMainTst::ActiveView() const {
  // Every page of PageControl is a TRowlTabSheet, so the static cast holds; Tag stays null while a
  // tab's view is still being opened.
  auto* tab = static_cast<TRowlTabSheet*>(PageControl->currentWidget());
  return tab ? tab->Tag() : nullptr;
}

QList<TRowlTableView*> TFrmRowlMainTst::Views() const {
  QList<TRowlTableView*> views;
  // Tabs that have no view yet are left out.
  for (int index = 0; index < PageControl->count(); ++index)
    if (TRowlTableView* view = static_cast<TRowlTabSheet*>(PageControl->widget(index))->Tag()) views.append(view);
  return views;
}

TRowlTabSheet* TFrmRowlMainTst::TabOf(const QString& path) const {
  // The same text needs no look at the disk; another spelling of an open
  // table is found by the file it names.
  const std::optional<TFileIdentity> identity = FileIdentity(path);
  for (int index = 0; index < PageControl->count(); ++index) {
    auto* tab = static_cast<TRowlTabSheet*>(PageControl->widget(index));
    if (tab->Hint() == path) return tab;
    // A tab whose FileName is still empty is never compared by identity.
    if (identity && !tab->FileName().isEmpty() && FileIdentity(tab->FileName()) == identity) return tab;
  }
  return nullptr;
}

void TFrmRowlMainTst::OpenTables(const QString& text) {
  QString rest = text;
  QString path;
  QList<TOpenFailure> failures;
  // NextParam takes the paths from rest one at a time. A path that is already open only brings its
  // tab forward, and that also holds for a repeat later in the same text.
  while (NextParam(rest, ParamSeparator, path)) {
    if (TRowlTabSheet* open = TabOf(path)) {
      PageControl->setCurrentWidget(open);
      continue;
    }
    const QString caption = FileNameWithoutExt(path);
    // The tab is added and given its tooltip before the open, because the view is created inside
    // it; deleting the tab on failure also takes it out of the tab widget.
    auto* tab = new TRowlTabSheet(caption, path);
    const int index = PageControl->addTab(tab, TabText(caption));
    PageControl->setTabToolTip(index, path);
    try {
      OpenTableInTab(tab, path);
    } catch (const std::exception& error) {
      delete tab;
      failures.append({path, QString::fromUtf8(error.what())});
    } catch (...) {
      delete tab;
      failures.append({path, QStringLiteral("An unexpected error occurred.")});
    }
    // Run after every path, because the tab count may have changed.
    UpdateTabActions();
  }
  UpdateCommandStates();
  // Told once the caller is done: a second start waiting for its tables to
  // open gets its answer first, and a drop is finished with the desktop
  // before a box asks for the user.
  if (failures.isEmpty()) return;
  QString message = OpenFailureMessage(failures);
  // An empty window offers nothing to do but this.
  if (PageControl->count() == 0) message += QStringLiteral("\n\nDrop a table file on this window to open it.");
  // The message is captured by value, and the zero-time timer shows it from the event loop only
  // after this call has returned.
  QTimer::singleShot(0, this, [message] { ReportError(message); });
}

// One failure gives "Cannot open the table" followed by the quoted full path and the reason. Three
// failures give "Cannot open 3 tables:" and then each entry, separated by blank lines.
QString TFrmRowlMainTst::OpenFailureMessage(const QList<TOpenFailure>& failures) {
  auto entry = [](const TOpenFailure& failure) {
    return QStringLiteral("\"%1\":\n%2").arg(ExpandFileName(failure.Path), UserMessage(failure.Reason));
  };
  if (failures.size() == 1) return QStringLiteral("Cannot open the table ") + entry(failures.first());
  QStringList entries;
  for (const TOpenFailure& failure : failures) entries << entry(failure);
  return QStringLiteral("Cannot open %1 tables:\n\n").arg(failures.size()) + entries.join(QStringLiteral("\n\n"));
}

void TFrmRowlMainTst::OpenTableInTab(TRowlTabSheet* tab, const QString& path) {
  // Throwing lets OpenTables report this path like any other failure.
  if (!data_) throw std::runtime_error("No data module is available to open tables with.");
  // The guard owns the new view until the tab takes it, so a throw before then deletes the view.
  TViewGuard guard{data_->CreateTableView(tab)};
  TRowlTableView* view = guard.view;
  view->SetTablePath(path);
  const QString fileName = TableFileTarget(path);
  const QString tableName = ChangeFileExt(fileName, QStringLiteral("."));
  view->setWindowTitle(tableName);
  // The session is started lazily, by the first table that is opened.
  if (!data_->SessionActive()) data_->ActivateSession();

  // Tables of one folder share one alias; errors here leave the name chosen so far.
  const QString folder = ExtractFilePath(fileName);
  QString alias;
  try {
    const QStringList aliases = data_->ListAliasNames();
    for (const QString& name : aliases) {
      if (data_->AliasPath(name) == folder) {
        alias = name;
        break;
      }
    }
    // A new name is numbered by the count of existing aliases: with three aliases the new one is
    // RowlMain3.
    if (alias.isEmpty()) alias = QStringLiteral("RowlMain%1").arg(aliases.size());
    data_->AddFolderAlias(alias, folder);
  } catch (...) {
  }

  view->SetViewTable(alias, tableName);
  // A failed first open is swallowed only so that it can be retried read-only; if the retry
  // throws, the exception reaches OpenTables.
  try {
    view->OpenView();
  } catch (...) {
  }
  if (!view->ViewActive()) {
    // A file that can be read but not written still shows.
    view->SetViewReadOnly(true);
    view->OpenView();
  }
  view->MakeAutoIncFieldsReadOnly();
  view->OpenDub(alias, fileName);
  // From here on the tab owns the view, so the guard is cleared; a later step that throws leaves
  // the view in its tab.
  tab->SetTag(view);
  tab->SetFileName(fileName);
  guard.view = nullptr;
  view->SetNavBarVisible(Options.ShowNavBar);
  view->SetFilePath(fileName);
  // The view reports its own command-state changes, so the actions follow it while it is the
  // active one.
  connect(view, &TRowlTableView::CommandStateChanged, this, [this] { UpdateCommandStates(); });
}

void TFrmRowlMainTst::UpdateTabActions() {
  const bool several = PageControl->count() > 1;
  Action("ActionTblCtrlClose")->setVisible(several);
  Action("ActionAppCtrlSelectTable")->setEnabled(several);
}

void TFrmRowlMainTst::UpdateCommandStates() {
  const TRowlTableView* view = ActiveView();
  // An action is enabled only when an active view exists and allows its command; with no tab every
  // table command is disabled.
  for (auto it = commands_.cbegin(); it != commands_.cend(); ++it)
    it.key()->setEnabled(view && view->CommandEnabled(it.value()));
}

void TFrmRowlMainTst::RunTableCommand(TTableCommand command) {
  if (TRowlTableView* view = ActiveView()) view->Execute(command);
}

void TFrmRowlMainTst::CloseTable() {
  // With one tab or none, closing the table means quitting through Quit, so the close query still
  // runs.
  if (PageControl->count() <= 1) {
    Action("ActionAppCtrlQuit")->trigger();
    return;
  }
  auto* tab = static_cast<TRowlTabSheet*>(PageControl->currentWidget());
  if (tab && tab->Tag()) {
    if (Options.EyeCandy) AnimateWindowZoom(tab->Tag(), false);
    // Releasing the view closes its datasets and drops unposted edits.
    std::unique_ptr<TRowlTableView> view(tab->TakeTag());
    view->hide();
    view.reset();
    PageControl->removeTab(PageControl->indexOf(tab));
    delete tab;
  }
  UpdateTabActions();
  UpdateCommandStates();
}

// A step of 1 or -1 moves forward or back; adding count keeps the remainder from going negative.
// With 4 tabs, index 0 and step -1, the next index is (0 - 1 + 4) % 4 = 3. Hidden tabs are
// skipped, and when no tab is visible after count tries, nothing changes.
void TFrmRowlMainTst::SelectTab(int step) {
  const int count = PageControl->count();
  if (count == 0) return;
  int index = PageControl->currentIndex();
  for (int tried = 0; tried < count; ++tried) {
    index = (index + step + count) % count;
    if (PageControl->isTabVisible(index)) {
      PageControl->setCurrentIndex(index);
      return;
    }
  }
}

void TFrmRowlMainTst::About() {
  ShowAboutBox(this,
               {QStringLiteral("Programmers=Programmers"), QStringLiteral("HTTP=Homepage"),
                QStringLiteral("SMTP=E-Mail")},
               true);
}

// Only tabs holding a view count, each given by its full path. The program path is put first only
// when at least one table is listed, so an empty list means no restart.
QStringList TFrmRowlMainTst::RestartCommand() const {
  QStringList command;
  for (int index = 0; index < PageControl->count(); ++index)
    if (auto* tab = static_cast<TRowlTabSheet*>(PageControl->widget(index)); tab->Tag())
      command << ExpandFileName(tab->Hint());
  if (!command.isEmpty()) command.prepend(QCoreApplication::applicationFilePath());
  return command;
}

bool TFrmRowlMainTst::ListensForNewStarts() const { return server_->IsListening(); }

void TFrmRowlMainTst::RestoreOrRaise() {
  // Only the minimized bit is cleared, so a window minimized while maximized comes back maximized.
  if (isMinimized())
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

bool TFrmRowlMainTst::CloseQuery() {
  // The save and cancel policies are applied at once to each changed view. Under any other policy,
  // the first changed view stops the loop and the question covers all the views together.
  bool ask = false;
  for (TRowlTableView* view : Views()) {
    if (!view->HasChanges()) continue;
    if (Options.ChangesOnExit == ChangesOnExitSave) {
      view->Post();
    } else if (Options.ChangesOnExit == ChangesOnExitCancel) {
      view->Cancel();
    } else {
      ask = true;
      break;
    }
  }
  if (!ask) return true;
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"),
                  QStringLiteral("You haven't saved your changes\nSave changes ?"),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
  box.setObjectName(QStringLiteral("ChangesOnExitQuery"));
  // Yes posts and No cancels every changed view; Cancel or closing the box keeps the window open.
  switch (box.exec()) {
    case QMessageBox::Yes:
      for (TRowlTableView* view : Views())
        if (view->HasChanges()) view->Post();
      return true;
    case QMessageBox::No:
      for (TRowlTableView* view : Views())
        if (view->HasChanges()) view->Cancel();
      return true;
    default: return false;
  }
}

bool TFrmRowlMainTst::EndSession() {
  // Nothing is asked here: with the save policy a failed post falls back to a cancel, and every
  // other policy cancels.
  for (TRowlTableView* view : Views()) {
    if (!view->HasChanges()) continue;
    if (Options.ChangesOnExit == ChangesOnExitSave) {
      try {
        view->Post();
      } catch (...) {
        view->Cancel();
      }
    } else {
      view->Cancel();
    }
  }
  // An exception becomes a refusal, so the logout is cancelled instead of losing the error.
  try {
    return CloseQuery();
  } catch (const std::exception& error) {
    ReportError(QString::fromUtf8(error.what()));
    return false;
  }
}

void TFrmRowlMainTst::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous shows come from the window system, for instance on restoring after a minimize, and
  // are ignored; the zoom animation plays only on the first non-spontaneous show.
  if (event->spontaneous()) return;
  if (Options.EyeCandy && !shown_) AnimateWindowZoom(this, true);
  shown_ = true;
  // The eye-candy action starts checked; when the stored option differs, triggering it flips the
  // check and runs ToggleEyeCandy, so the two agree.
  if (Action("ActionOptAppEyeCandy")->isChecked() != Options.EyeCandy) Action("ActionOptAppEyeCandy")->trigger();
  ApplyLook();
}

void TFrmRowlMainTst::closeEvent(QCloseEvent* event) {
  // An exception from CloseQuery is reported, and mayClose stays false so the window stays open.
  bool mayClose = false;
  try {
    mayClose = CloseQuery();
  } catch (const std::exception& error) {
    ReportError(QString::fromUtf8(error.what()));
  }
  if (!mayClose) {
    event->ignore();
    return;
  }
  if (Options.EyeCandy && isVisible()) AnimateWindowZoom(this, false);
  event->accept();
}

void TFrmRowlMainTst::contextMenuEvent(QContextMenuEvent* event) {
  // A right-click that no child widget handled opens the grid menu at the pointer.
  PopupMenuGrid->popup(event->globalPos());
  event->accept();
}

void TFrmRowlMainTst::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag carrying URLs is accepted here; the drop keeps only the local files among them.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TFrmRowlMainTst::dropEvent(QDropEvent* event) {
  // Dropped files are not checked for their extension: what cannot be
  // opened as a table gets no tab, and the report says why.
  QStringList names;
  // URLs that are not local files are skipped without notice, and a drop with none of them opens
  // nothing.
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) names << url.toLocalFile();
  event->acceptProposedAction();
  const QString joined = JoinParams(names, ParamSeparator);
  if (!joined.isEmpty()) OpenTables(joined);
}

bool TFrmRowlMainTst::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses to widgets inside this window are handled; the keys of other windows pass on
  // unchanged.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  if (static_cast<QWidget*>(watched)->window() != this) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // The keypad flag is removed, so a key from the keypad matches the same combination from the
  // main keyboard.
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  if (key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) {
    PopUpAtFocus(PopupMenuGrid);
    return true;
  }
  if (key->key() == Qt::Key_Tab && modifiers == Qt::ControlModifier) {
    SelectTab(1);
    return true;
  }
  // Ctrl+Shift+Tab may arrive as Backtab or as Tab, so both are matched.
  if ((key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Tab) &&
      modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
    SelectTab(-1);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
