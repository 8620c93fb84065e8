/*
 * Holds one table's caption and path hint and, once the table is open, its view: SetTag reparents
 * the view into the sheet's margin-free layout, while TakeTag removes it and clears its parent so
 * the caller owns it.
 */
#include "RowlTabSheet.h"

#include "RowlTableView.h"

#include <QVBoxLayout>

TRowlTabSheet::TRowlTabSheet(const QString& caption, const QString& hint, QWidget* parent)
    : QWidget(parent), caption_(caption), hint_(hint) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  setToolTip(hint);
}

void TRowlTabSheet::SetTag(TRowlTableView* view) {
  tag_ = view;
  if (!view) return;
  view->setParent(this);
  layout()->addWidget(view);
  view->show();
}

TRowlTableView* TRowlTabSheet::TakeTag() {
  TRowlTableView* view = tag_;
  tag_ = nullptr;
  if (view) {
    layout()->removeWidget(view);
    view->setParent(nullptr);
  }
  return view;
}
