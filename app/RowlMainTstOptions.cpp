// The option commands of the main window: each keeps its toolbar button and
// menu check mark equal to the option and applies it to every open view.
#include "RowlGlobal.h"
#include "RowlMainTst.h"
#include "RowlToolBar.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

// Pushes every option into its check mark without changing any option; only the matching
// exit-policy action is set checked here.
void TFrmRowlMainTst::ShowOptionStates() {
  Action("ActionOptTblConfirmDeletion")->setChecked(Options.ConfirmDeletion);
  Action("ActionOptTblPersistantEdit")->setChecked(Options.PersistantEdit);
  Action("ActionOptTblShowNavBar")->setChecked(Options.ShowNavBar);
  Action("ActionOptAppShowToolBar")->setChecked(Options.ShowToolBar);
  const char* policy = Options.ChangesOnExit == ChangesOnExitSave     ? "ActionOptAppChangesOnExitSave"
                       : Options.ChangesOnExit == ChangesOnExitCancel ? "ActionOptAppChangesOnExitCancel"
                                                                      : "ActionOptAppChangesOnExitQuery";
  Action(policy)->setChecked(true);
}

// Each of these toggles flips the stored option, mirrors it into the check mark and pushes the new
// value to every open view.
void TFrmRowlMainTst::ToggleConfirmDeletion() {
  Options.ConfirmDeletion = !Options.ConfirmDeletion;
  Action("ActionOptTblConfirmDeletion")->setChecked(Options.ConfirmDeletion);
  for (TRowlTableView* view : Views()) view->SetConfirmDeletion(Options.ConfirmDeletion);
}

void TFrmRowlMainTst::TogglePersistantEdit() {
  Options.PersistantEdit = !Options.PersistantEdit;
  Action("ActionOptTblPersistantEdit")->setChecked(Options.PersistantEdit);
  for (TRowlTableView* view : Views()) view->SetPersistantEdit(Options.PersistantEdit);
}

void TFrmRowlMainTst::ToggleShowNavBar() {
  Options.ShowNavBar = !Options.ShowNavBar;
  Action("ActionOptTblShowNavBar")->setChecked(Options.ShowNavBar);
  for (TRowlTableView* view : Views()) view->SetNavBarVisible(Options.ShowNavBar);
}

void TFrmRowlMainTst::ToggleShowToolBar() {
  // The page control follows through the window's layout, keeping its
  // 4-pixel margin below the toolbar or below the window's top.
  ToolBar->setHidden(!ToolBar->isHidden());
  // Read back from the toolbar rather than flipped separately, so the option cannot drift from
  // what is on screen.
  Options.ShowToolBar = !ToolBar->isHidden();
  Action("ActionOptAppShowToolBar")->setChecked(Options.ShowToolBar);
}

// Stores the exit policy (save, cancel or query) and refreshes all the check marks through
// ShowOptionStates.
void TFrmRowlMainTst::SetChangesOnExit(int policy) {
  Options.ChangesOnExit = policy;
  ShowOptionStates();
}

void TFrmRowlMainTst::ApplyGridFont(const QFont& font) {
  // A colour chosen in the current font dialog session overrides the one Assign took from the
  // font, so Apply or OK carries both.
  GridFont.Assign(font);
  if (chosenGridColor_) GridFont.Color = *chosenGridColor_;
  const QFont chosen = GridFont.ToFont();
  const QColor color = GridFont.ToColor();
  for (TRowlTableView* view : Views()) view->SetGridFont(chosen, color);
}

void TFrmRowlMainTst::ChooseGridFont() {
  if (!FontDialog) {
    FontDialog = new QFontDialog(this);
    FontDialog->setObjectName(QStringLiteral("FontDialog"));
    // The toolkit's own dialog, which can carry an Apply button.
    FontDialog->setOption(QFontDialog::DontUseNativeDialog);
    // Without a button box the dialog still works, only without the Apply and Color buttons.
    if (auto* box = FontDialog->findChild<QDialogButtonBox*>()) {
      QPushButton* apply = box->addButton(QDialogButtonBox::Apply);
      apply->setObjectName(QStringLiteral("FontDialogApply"));
      // Apply takes the font currently shown; OK below takes the selected one. Both go through
      // ApplyGridFont.
      connect(apply, &QPushButton::clicked, this, [this] { ApplyGridFont(FontDialog->currentFont()); });
      // The font dialog has no colour of its own; this button adds it.
      QPushButton* color = box->addButton(QStringLiteral("Color ..."), QDialogButtonBox::ActionRole);
      color->setObjectName(QStringLiteral("FontDialogColor"));
      connect(color, &QPushButton::clicked, this, [this] { ChooseGridColor(); });
    }
  }
  // A colour picked in an earlier session, even a cancelled one, must not carry into this one.
  chosenGridColor_.reset();
  FontDialog->setCurrentFont(GridFont.ToFont());
  if (FontDialog->exec() == QDialog::Accepted) ApplyGridFont(FontDialog->selectedFont());
}

void TFrmRowlMainTst::ChooseGridColor() {
  // Starts from the pending choice, unpacking the 0x00BBGGRR value back into red, green and blue,
  // else from the grid font's colour.
  const QColor current = chosenGridColor_ ? QColor(*chosenGridColor_ & 0xFF, (*chosenGridColor_ >> 8) & 0xFF,
                                                   (*chosenGridColor_ >> 16) & 0xFF)
                                          : GridFont.ToColor();
  QColorDialog dialog(current, FontDialog);
  dialog.setObjectName(QStringLiteral("GridColorDialog"));
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted) return;
  // For pure red (255, 0, 0) the stored value is 0x000000FF; for pure blue, 0x00FF0000. Cancelling
  // above keeps any earlier pending colour.
  const QColor chosen = dialog.selectedColor();
  // Stored as an explicit colour (0x00BBGGRR), taken with the font on OK or
  // Apply.
  chosenGridColor_ = static_cast<quint32>(chosen.red()) | static_cast<quint32>(chosen.green()) << 8 |
                     static_cast<quint32>(chosen.blue()) << 16;
}

void TFrmRowlMainTst::ToggleEyeCandy() {
  // Unlike the other toggles, this one takes the option from the action's check mark instead of
  // flipping the option itself.
  Options.EyeCandy = Action("ActionOptAppEyeCandy")->isChecked();
  ApplyLook();
  if (TRowlTableView* view = ActiveView()) view->RefreshView();
}

void TFrmRowlMainTst::ApplyLook() {
  // Menu pictures, the toolbar's pictures-or-captions style and the menu animation all follow this
  // one option.
  const bool candy = Options.EyeCandy;
  for (QAction* action : actions_) action->setIconVisibleInMenu(candy);
  for (QMenu* menu : {MISelectIndex, MIVisibleFields, MIAppCtrlSelectTable, MIOptions})
    menu->menuAction()->setIconVisibleInMenu(candy);
  // Captions take more room than pictures, so the toolbar may wrap onto more rows when candy is
  // off.
  ToolBar->SetButtonStyle(candy ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextOnly);
  QApplication::setEffectEnabled(Qt::UI_AnimateMenu, candy);
}
