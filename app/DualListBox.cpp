#include "DualListBox.h"

#include "DualList.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

namespace {

constexpr int kObjectRole = Qt::UserRole;
// How far outside its list the pointer must go before a drag starts.
constexpr int kDragThreshold = 3;

// Items sort by text without regard to case, as a user reads a field list.
class TDualListItemWidget : public QListWidgetItem {
 public:
  explicit TDualListItemWidget(const TDualListItem& item) : QListWidgetItem(item.Text) {
    setData(kObjectRole, item.Object);
  }
  bool operator<(const QListWidgetItem& other) const override {
    const int order = text().compare(other.text(), Qt::CaseInsensitive);
    return order != 0 ? order < 0 : text() < other.text();
  }
};

}  // namespace

// Hands item drawing to the control while the list is owner-drawn.
class TDualListBox::Delegate : public QStyledItemDelegate {
 public:
  explicit Delegate(TDualListBox* list) : QStyledItemDelegate(list), list_(list) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (list_->ownerDraw_ && list_->owner_->HasDrawEvent(list_))
      list_->owner_->DrawItem(list_, index.row(), painter, option.rect, option.state);
    else
      QStyledItemDelegate::paint(painter, option, index);
  }

 private:
  TDualListBox* list_;
};

TDualListBox::TDualListBox(TDualList* owner, QWidget* parent) : QListWidget(parent), owner_(owner) {
  setItemDelegate(new Delegate(this));
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Dragging is our own (see mouseMoveEvent); enabling it only keeps a press
  // on a selected item from dropping the rest of the selection.
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::NoDragDrop);
  SetSorted(true);
}

QList<TDualListItem> TDualListBox::Items() const {
  QList<TDualListItem> items;
  for (int row = 0; row < count(); ++row) items << ItemAt(row);
  return items;
}

QStringList TDualListBox::Texts() const {
  QStringList texts;
  for (int row = 0; row < count(); ++row) texts << item(row)->text();
  return texts;
}

void TDualListBox::SetItems(const QList<TDualListItem>& items) {
  clear();
  for (const TDualListItem& i : items) AddItem(i);
}

void TDualListBox::AddItem(const TDualListItem& i, int row) {
  auto* widgetItem = new TDualListItemWidget(i);
  if (row < 0 || row > count())
    addItem(widgetItem);
  else
    insertItem(row, widgetItem);
}

TDualListItem TDualListBox::ItemAt(int row) const {
  const QListWidgetItem* i = item(row);
  return i ? TDualListItem{i->text(), i->data(kObjectRole)} : TDualListItem{};
}

QList<int> TDualListBox::SelectedRows() const {
  QList<int> rows;
  for (int row = 0; row < count(); ++row)
    if (item(row)->isSelected()) rows << row;
  return rows;
}

void TDualListBox::SelectOnly(int row) {
  clearSelection();
  if (count() == 0) return;
  row = std::clamp(row, 0, count() - 1);
  setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

void TDualListBox::SetSorted(bool sorted) {
  setSortingEnabled(sorted);
  if (sorted) sortItems(Qt::AscendingOrder);
}

void TDualListBox::SetOwnerDraw(bool value) {
  ownerDraw_ = value;
  viewport()->update();
}

int TDualListBox::DropRow(const QPoint& pos) const {
  const QModelIndex index = indexAt(pos);
  return index.isValid() ? index.row() : count();
}

void TDualListBox::keyPressEvent(QKeyEvent* event) {
  if (owner_->HandleKey(this, event)) {
    event->accept();
    return;
  }
  QListWidget::keyPressEvent(event);
}

void TDualListBox::focusInEvent(QFocusEvent* event) {
  owner_->ListEntered(this);
  QListWidget::focusInEvent(event);
}

void TDualListBox::mousePressEvent(QMouseEvent* event) {
  owner_->ListEntered(this);
  armed_ = true;
  dragging_ = false;
  QListWidget::mousePressEvent(event);
}

TDualListBox* TDualListBox::TargetAt(const QPoint& global) const {
  for (TDualListBox* list : {owner_->ListLeft(), owner_->ListRight()}) {
    const QPoint local = list->viewport()->mapFromGlobal(global);
    if (list->viewport()->rect().contains(local)) {
      if (list != this) return list;
      return owner_->AllowsMoveIn(list) ? list : nullptr;
    }
  }
  return nullptr;
}

void TDualListBox::mouseMoveEvent(QMouseEvent* event) {
  if (!armed_) {
    QListWidget::mouseMoveEvent(event);
    return;
  }
  const QPoint pos = event->position().toPoint();
  const QRect inside = viewport()->rect();
  if (!dragging_) {
    if (inside.adjusted(-kDragThreshold, -kDragThreshold, kDragThreshold, kDragThreshold).contains(pos)) {
      QListWidget::mouseMoveEvent(event);
      return;
    }
    dragging_ = true;
    setState(QAbstractItemView::NoState);
  }
  const QPoint global = viewport()->mapToGlobal(pos);
  TDualListBox* target = TargetAt(global);
  if (inside.contains(pos)) {
    // Back inside its own list: the drag ends with a drop here.
    const int row = DropRow(pos);
    EndDrag();
    if (target == this) owner_->Drop(this, this, row);
    return;
  }
  if (marked_ && marked_ != target) marked_->SetMark(-1);
  marked_ = target;
  if (target) target->SetMark(target->DropRow(target->viewport()->mapFromGlobal(global)));
}

void TDualListBox::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_) {
    armed_ = false;
    QListWidget::mouseReleaseEvent(event);
    return;
  }
  const QPoint global = viewport()->mapToGlobal(event->position().toPoint());
  TDualListBox* target = TargetAt(global);
  EndDrag();
  setState(QAbstractItemView::NoState);
  if (target) owner_->Drop(this, target, target->DropRow(target->viewport()->mapFromGlobal(global)));
}

void TDualListBox::EndDrag() {
  if (marked_) marked_->SetMark(-1);
  marked_ = nullptr;
  armed_ = false;
  dragging_ = false;
}

void TDualListBox::SetMark(int row) {
  if (row == markRow_) return;
  markRow_ = row;
  // Redraw the whole viewport: it removes the old mark and, for an
  // owner-drawn list, refreshes the items the owner paints.
  viewport()->update();
}

void TDualListBox::paintEvent(QPaintEvent* event) {
  QListWidget::paintEvent(event);
  if (markRow_ < 0 || Sorted() || (ownerDraw_ && owner_->HasDrawEvent(this))) return;
  int top = 0;
  if (markRow_ < count())
    top = visualItemRect(item(markRow_)).top();
  else if (count() > 0)
    top = visualItemRect(item(count() - 1)).bottom() + 1;
  // A small teal triangle at the left edge, pointing right at the gap the
  // items will go into: 10 pixels above and below the item's top edge.
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath triangle;
  triangle.moveTo(0, top - 10);
  triangle.lineTo(7, top);
  triangle.lineTo(0, top + 10);
  triangle.closeSubpath();
  painter.fillPath(triangle, QColor(0, 128, 128));
}
