#pragma once
// One of the two lists of a TDualList: a list widget whose items carry an
// attached object, that sorts without regard to case, passes its shortcut
// keys and its entering to the control, drags its selected items to the other
// list or within itself, and draws the insertion mark while a drag is over it.
//
// GUI thread only; owned by its TDualList.
#include <QListWidget>
#include <QStyle>

class TDualList;
struct TDualListItem;

class TDualListBox : public QListWidget {
  Q_OBJECT
 public:
  TDualListBox(TDualList* owner, QWidget* parent);

  QList<TDualListItem> Items() const;
  QStringList Texts() const;
  void SetItems(const QList<TDualListItem>& items);
  // Appends (Row < 0) or inserts an item; a sorted list places it itself.
  void AddItem(const TDualListItem& item, int row = -1);
  TDualListItem ItemAt(int row) const;
  // Row numbers of the selected items, top to bottom.
  QList<int> SelectedRows() const;
  // Clears the selection and selects Row (clamped), making it current.
  void SelectOnly(int row);

  bool Sorted() const { return isSortingEnabled(); }
  void SetSorted(bool sorted);
  bool OwnerDraw() const { return ownerDraw_; }
  void SetOwnerDraw(bool value);

  // The row the insertion mark is at, or -1.
  int MarkRow() const { return markRow_; }
  // The row a drop at Pos (viewport coordinates) inserts before.
  int DropRow(const QPoint& pos) const;
  // Armed by a press; a drag is running after the pointer left the list.
  bool DragArmed() const { return armed_; }
  bool Dragging() const { return dragging_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // The list's own dragging replaces the item view's drag and drop.
  void startDrag(Qt::DropActions) override {}

 private:
  friend class TDualList;
  class Delegate;

  // The list under the global position that accepts this list's items, or null.
  TDualListBox* TargetAt(const QPoint& global) const;
  void SetMark(int row);
  void EndDrag();

  TDualList* owner_;
  bool ownerDraw_ = false;
  bool armed_ = false;
  bool dragging_ = false;
  // The list showing the insertion mark during this list's drag.
  TDualListBox* marked_ = nullptr;
  int markRow_ = -1;
};
