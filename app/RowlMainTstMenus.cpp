// The parts of the main window's menus that are filled each time they open.
#include "RowlMainTst.h"
#include "RowlTabSheet.h"

#include <QAction>
#include <QApplication>
#include <QCollator>
#include <QCursor>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>

namespace {

// Menu texts treat '&' as a mnemonic mark; a table's name is shown as is.
QString MenuText(const QString& text) {
  QString escaped = text;
  return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Removes every item that the menu does not keep (tag -1).
void RemoveFilledItems(QMenu* menu) {
  for (QAction* action : menu->actions()) {
    const QVariant tag = action->data();
    if (tag.isValid() && tag.toInt() == -1) continue;
    menu->removeAction(action);
    if (action->parent() == menu) delete action;
  }
}

}  // namespace

void TFrmRowlMainTst::FillTableMenu(QMenu* menu) {
  menu->clear();
  if (!ActiveView()) return;
  struct TEntry {
    QString Caption;
    int Index;
  };
  QList<TEntry> entries;
  for (int index = 0; index < PageControl->count(); ++index)
    entries.append({static_cast<TRowlTabSheet*>(PageControl->widget(index))->Caption(), index});
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const TEntry& a, const TEntry& b) { return collator.compare(a.Caption, b.Caption) < 0; });
  for (const TEntry& entry : entries) {
    QAction* item = menu->addAction(MenuText(entry.Caption));
    item->setCheckable(true);
    item->setChecked(entry.Index == PageControl->currentIndex());
    item->setData(entry.Index);
    const int index = entry.Index;
    connect(item, &QAction::triggered, this, [this, index] {
      if (index < PageControl->count()) PageControl->setCurrentIndex(index);
    });
  }
}

void TFrmRowlMainTst::FillFieldsMenu(QMenu* menu) {
  RemoveFilledItems(menu);
  if (TRowlTableView* view = ActiveView()) view->FillFieldsMenu(menu);
}

void TFrmRowlMainTst::FillIndexMenu(QMenu* menu) {
  menu->clear();
  if (TRowlTableView* view = ActiveView()) view->FillIndexMenu(menu);
}

void TFrmRowlMainTst::FillPopupMenuGrid() {
  FillFieldsMenu(MIVisibleFields);
  FillIndexMenu(MISelectIndex);
  FillTableMenu(MIAppCtrlSelectTable);
  MIAppCtrlSelectTable->menuAction()->setVisible(MIAppCtrlSelectTable->actions().size() > 1);
  const TRowlTableView* view = ActiveView();
  MIRecords->setText(QStringLiteral("%1 Records").arg(view ? view->RecordCount() : 0));
}

void TFrmRowlMainTst::DropDown(QToolButton* button, QMenu* menu) {
  if (button->isVisible())
    button->showMenu();
  else
    PopUpAtFocus(menu);
}

void TFrmRowlMainTst::PopUpAtFocus(QMenu* menu) {
  // Beside the control that has the focus; without one, at the window's
  // top-left corner.
  QWidget* focus = QApplication::focusWidget();
  if (!focus || focus->window() != this) focus = this;
  menu->popup(focus->mapToGlobal(QPoint(10, 10)));
}
