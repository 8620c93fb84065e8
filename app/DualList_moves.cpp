// TDualList: moving items between the lists and within one.
#include "DualList.h"

#include <QToolButton>

// Copies the selected rows, or all rows, into the right list at Position, or at its end when
// Position is -1 or the right list is sorted; with MoveOnly they also leave the left list.
void TDualList::MoveToRight(int position, bool all) {
  if (right_->Sorted()) position = -1;
  const QList<int> selected = left_->SelectedRows();
  // Selecting every item counts as All, so the left list is cleared in one step instead of row by
  // row; an empty list counts as All only when All is asked for.
  const bool every = all || (left_->count() > 0 && selected.size() == left_->count());
  const QList<int> rows = [&] {
    if (!every) return selected;
    QList<int> allRows;
    for (int row = 0; row < left_->count(); ++row) allRows << row;
    return allRows;
  }();
  for (int row : rows) {
    right_->AddItem(left_->ItemAt(row), position);
    // Each next item goes under the one before it, keeping the order: rows 2 and 5 inserted at
    // position 4 land at 4 and 5.
    if (position >= 0) ++position;
  }
  // Rows are removed from the bottom up, so the lower numbers stay valid: taking row 3 before row
  // 1 leaves row 1 where it was.
  if (moveOnly_) {
    if (every)
      left_->clear();
    else
      for (auto it = selected.rbegin(); it != selected.rend(); ++it) delete left_->takeItem(*it);
  }
  UpdateButtons();
  if (moveOnly_) emit ChangeLeft(left_);
  emit ChangeRight(right_);
}

void TDualList::MoveToLeft(int position, bool all) {
  if (left_->Sorted()) position = -1;
  const QList<int> selected = right_->SelectedRows();
  const bool every = all || (right_->count() > 0 && selected.size() == right_->count());
  QList<int> rows = selected;
  if (every) {
    rows.clear();
    for (int row = 0; row < right_->count(); ++row) rows << row;
  }
  // Without MoveOnly the left list still holds every item: excluding only
  // takes them off the right.
  if (moveOnly_) {
    for (int row : rows) {
      left_->AddItem(right_->ItemAt(row), position);
      if (position >= 0) ++position;
    }
  }
  // The right list always loses the items, whether or not they went back to the left.
  if (every)
    right_->clear();
  else
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) delete right_->takeItem(*it);
  UpdateButtons();
  emit ChangeRight(right_);
  if (moveOnly_) emit ChangeLeft(left_);
}

void TDualList::IncludeSelected() {
  const QList<int> selected = left_->SelectedRows();
  MoveToRight(right_->count(), false);
  // Selects the item that now fills the first removed row (clamped), so repeated presses work down
  // the list.
  if (!selected.isEmpty()) left_->SelectOnly(selected.first());
}

void TDualList::IncludeAll() {
  MoveToRight(-1, true);
  if (moveOnly_ && left_->count() > 0) left_->SelectOnly(0);
}

void TDualList::ExcludeSelected() {
  const QList<int> selected = right_->SelectedRows();
  MoveToLeft(left_->count(), false);
  if (!selected.isEmpty()) right_->SelectOnly(selected.first());
}

void TDualList::ExcludeAll() {
  MoveToLeft(-1, true);
  if (right_->count() > 0) right_->SelectOnly(0);
}

TDualListBox* TDualList::MoveTarget() const {
  // When both lists have a selection, the left one is moved.
  if (!left_->SelectedRows().isEmpty() && (moveButtons_ == mbnBoth || moveButtons_ == mbnLeft)) return left_;
  if (!right_->SelectedRows().isEmpty() && (moveButtons_ == mbnBoth || moveButtons_ == mbnRight)) return right_;
  return nullptr;
}

void TDualList::MoveUp() {
  // Keyboard and other callers obey the button's state, so a move never runs while its button is
  // off.
  if (buttons_[dbMoveUp]->isEnabled() && !buttons_[dbMoveUp]->isHidden()) MoveSelection(-1);
}

void TDualList::MoveDown() {
  if (buttons_[dbMoveDown]->isEnabled() && !buttons_[dbMoveDown]->isHidden()) MoveSelection(1);
}

void TDualList::MoveSelection(int step) {
  TDualListBox* list = MoveTarget();
  // A sorted list puts every item back in its place; nothing can move there.
  if (!list || list->Sorted()) return;
  const QList<int> selected = list->SelectedRows();
  const int count = list->count();
  if (selected.size() == 1) {
    const int from = selected.first();
    // Clamping stops the edges: row 0 moved up stays at 0, still selected.
    const int to = std::clamp(from + step, 0, count - 1);
    if (to != from) list->insertItem(to, list->takeItem(from));
    list->setCurrentRow(to, QItemSelectionModel::ClearAndSelect);
  } else {
    // The run of selected items at the end moved towards cannot move; every
    // other selected item takes one step, keeping its selection.
    QList<bool> isSelected(count, false);
    for (int row : selected) isSelected[row] = true;
    // The scan starts at the end being moved towards; for step -1 with rows {0,1,3} of 5 selected,
    // rows 0 and 1 are skipped, row 3 moves to 2, and {0,1,2} end up selected.
    const int first = step < 0 ? 0 : count - 1;
    int row = first;
    while (row >= 0 && row < count && isSelected[row]) row -= step;
    for (; row >= 0 && row < count; row -= step) {
      if (!isSelected[row]) continue;
      const int to = row + step;
      list->insertItem(to, list->takeItem(row));
      std::swap(isSelected[row], isSelected[to]);
    }
    list->clearSelection();
    for (int r = 0; r < count; ++r)
      if (isSelected[r]) list->item(r)->setSelected(true);
  }
  EmitChange(list);
}

void TDualList::Drop(TDualListBox* source, TDualListBox* target, int position) {
  const QList<int> targetSelected = target->SelectedRows();
  if (source == target) {
    // The selected items move as one block to the gap under the pointer and
    // stay selected there.
    if (target->Sorted()) return;
    const QList<int> selected = target->SelectedRows();
    if (selected.isEmpty()) return;
    // Counts the selected rows above Position, since removing them shifts the gap up: rows {1,2}
    // dropped before row 4 give At 2, which after removal is the old row 4.
    int before = 0;
    for (int row : selected)
      if (row < position) ++before;
    QList<QListWidgetItem*> block;
    // Prepending while walking bottom-up keeps the block in its top-to-bottom order.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) block.prepend(target->takeItem(*it));
    int at = std::clamp(position - before, 0, target->count());
    for (QListWidgetItem* item : block) target->insertItem(at++, item);
    target->clearSelection();
    for (QListWidgetItem* item : block) item->setSelected(true);
    UpdateButtons();
    EmitChange(target);
    return;
  }
  if (target == right_)
    MoveToRight(position, false);
  else
    MoveToLeft(position, false);
  if (!targetSelected.isEmpty()) right_->SelectOnly(targetSelected.first());
}
