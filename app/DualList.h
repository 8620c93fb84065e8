#pragma once
// TDualList: chooses an ordered subset of items. A source list on the left, a
// destination list on the right, and between them a column of six buttons
// that include items, exclude items and move the selected items up or down.
// The export and import wizards use it to pick fields in file order.
//
// GUI thread only. The control owns its captions, lists and buttons (Qt
// parent ownership); an item's attached object travels with its text.
#include "DualListBox.h"

#include <QFrame>
#include <QList>
#include <QPixmap>
#include <QStringList>
#include <QVariant>

#include <array>
#include <functional>

class QLabel;
class QToolButton;

// One item of a list: its text and the object attached to it.
struct TDualListItem {
  QString Text;
  QVariant Object;
  bool operator==(const TDualListItem& other) const = default;
};
using TDualListItems = QList<TDualListItem>;

class TDualList : public QFrame {
  Q_OBJECT
 public:
  enum TDualBorderStyle { dbsNone, dbsPanel, dbsLists, dbsBoth };
  Q_ENUM(TDualBorderStyle)
  enum TMoveButtons { mbnNone, mbnBoth, mbnLeft, mbnRight };
  Q_ENUM(TMoveButtons)
  enum TMultiSelect { msNone, msBoth, msLeft, msRight };
  Q_ENUM(TMultiSelect)
  enum TSortedLists { slNone, slBoth, slLeft, slRight };
  Q_ENUM(TSortedLists)
  enum TListBoxStyle { lbStandard, lbOwnerDrawFixed };
  Q_ENUM(TListBoxStyle)

  // The buttons, top to bottom.
  enum TDualButton { dbIncludeSelected, dbIncludeAll, dbExcludeAll, dbExcludeSelected, dbMoveUp, dbMoveDown };

  // Owner drawing of one item: the list, the item's index, the painter, the
  // item's rectangle and its state (selected, focused...).
  using TDrawItemEvent = std::function<void(QListWidget* list, int index, QPainter* painter, const QRect& rect,
                                            QStyle::State state)>;

  explicit TDualList(QWidget* parent = nullptr);

  TDualBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TDualBorderStyle value);
  int ButtonSize() const { return buttonSize_; }
  void SetButtonSize(int value);
  int ButtonSpace() const { return buttonSpace_; }
  void SetButtonSpace(int value);
  QString CaptionLeft() const;
  void SetCaptionLeft(const QString& value);
  QString CaptionRight() const;
  void SetCaptionRight(const QString& value);

  // Each picture holds two images side by side: normal and disabled.
  QPixmap GlyphAllLeft() const { return glyphs_[dbExcludeAll]; }
  void SetGlyphAllLeft(const QPixmap& value) { SetGlyph(dbExcludeAll, value); }
  QPixmap GlyphAllRight() const { return glyphs_[dbIncludeAll]; }
  void SetGlyphAllRight(const QPixmap& value) { SetGlyph(dbIncludeAll, value); }
  QPixmap GlyphMoveDwn() const { return glyphs_[dbMoveDown]; }
  void SetGlyphMoveDwn(const QPixmap& value) { SetGlyph(dbMoveDown, value); }
  QPixmap GlyphMoveUp() const { return glyphs_[dbMoveUp]; }
  void SetGlyphMoveUp(const QPixmap& value) { SetGlyph(dbMoveUp, value); }
  QPixmap GlyphSelLeft() const { return glyphs_[dbExcludeSelected]; }
  void SetGlyphSelLeft(const QPixmap& value) { SetGlyph(dbExcludeSelected, value); }
  QPixmap GlyphSelRight() const { return glyphs_[dbIncludeSelected]; }
  void SetGlyphSelRight(const QPixmap& value) { SetGlyph(dbIncludeSelected, value); }
  // How many images a button's picture holds (its width over its height).
  int NumGlyphs(TDualButton button) const;

  // Hints of the left list, the right list, then of the buttons in the order
  // Include selected, Include all, Exclude selected, Exclude all, Move up,
  // Move down. Entries beyond the eighth are ignored; missing ones keep the
  // old hints.
  QStringList Hints() const { return hints_; }
  void SetHints(const QStringList& value);

  TDualListItems ItemsLeft() const { return left_->Items(); }
  void SetItemsLeft(const TDualListItems& value);
  TDualListItems ItemsRight() const { return right_->Items(); }
  void SetItemsRight(const TDualListItems& value);
  // The texts alone, for callers that attach no objects.
  QStringList TextsLeft() const { return left_->Texts(); }
  QStringList TextsRight() const { return right_->Texts(); }

  QColor ListColor() const;
  void SetListColor(const QColor& value);
  QFont ListFont() const;
  void SetListFont(const QFont& value);

  TMoveButtons MoveButtons() const { return moveButtons_; }
  void SetMoveButtons(TMoveButtons value);
  bool MoveOnly() const { return moveOnly_; }
  void SetMoveOnly(bool value) { moveOnly_ = value; }
  TMultiSelect MultiSelect() const { return multiSelect_; }
  void SetMultiSelect(TMultiSelect value);
  TSortedLists SortedLists() const { return sortedLists_; }
  void SetSortedLists(TSortedLists value);
  TListBoxStyle StyleLeft() const { return left_->OwnerDraw() ? lbOwnerDrawFixed : lbStandard; }
  void SetStyleLeft(TListBoxStyle value) { left_->SetOwnerDraw(value == lbOwnerDrawFixed); }
  TListBoxStyle StyleRight() const { return right_->OwnerDraw() ? lbOwnerDrawFixed : lbStandard; }
  void SetStyleRight(TListBoxStyle value) { right_->SetOwnerDraw(value == lbOwnerDrawFixed); }

  // Forwarded from the lists' item drawing while their style is owner-drawn.
  TDrawItemEvent OnDrawLeftItem;
  TDrawItemEvent OnDrawRightItem;

  // Recomputes which buttons are enabled; call it after changing the lists'
  // contents directly.
  void UpdateButtons();

  // The buttons' actions, also run by the keyboard shortcuts.
  void IncludeSelected();
  void IncludeAll();
  void ExcludeSelected();
  void ExcludeAll();
  void MoveUp();
  void MoveDown();

  TDualListBox* ListLeft() const { return left_; }
  TDualListBox* ListRight() const { return right_; }
  QLabel* LabelLeft() const { return labelLeft_; }
  QLabel* LabelRight() const { return labelRight_; }
  QToolButton* Button(TDualButton button) const { return buttons_[button]; }

 signals:
  // After a list's contents or order changed; Sender is that list.
  void ChangeLeft(QListWidget* sender);
  void ChangeRight(QListWidget* sender);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class TDualListBox;

  void SetGlyph(TDualButton button, const QPixmap& picture);
  void ApplyHints();
  void Realign();
  // True when the left list is tall enough for the button column.
  bool ColumnFits(int size, int space, bool moveButtons) const;
  void EmitChange(TDualListBox* list);

  // Moves (or copies) the left list's selected items, or all with All, to
  // the right list at Position (-1: append). Mirror image: MoveToLeft.
  void MoveToRight(int position, bool all);
  void MoveToLeft(int position, bool all);
  void MoveSelection(int step);
  TDualListBox* MoveTarget() const;

  // Called by the lists.
  bool AllowsMoveIn(const TDualListBox* list) const;
  void ListEntered(TDualListBox* list);
  bool HandleKey(TDualListBox* list, QKeyEvent* event);
  void Drop(TDualListBox* source, TDualListBox* target, int position);
  void DrawItem(TDualListBox* list, int index, QPainter* painter, const QRect& rect, QStyle::State state);
  bool HasDrawEvent(const TDualListBox* list) const;

  TDualListBox* left_;
  TDualListBox* right_;
  QLabel* labelLeft_;
  QLabel* labelRight_;
  std::array<QToolButton*, 6> buttons_{};
  std::array<QPixmap, 6> glyphs_;
  QStringList hints_;
  TDualBorderStyle borderStyle_ = dbsLists;
  int buttonSize_ = 25;
  int buttonSpace_ = 4;
  TMoveButtons moveButtons_ = mbnBoth;
  bool moveOnly_ = true;
  TMultiSelect multiSelect_ = msBoth;
  TSortedLists sortedLists_ = slBoth;
};

// The button pictures by resource name ("ARR2LEFT", "ARR2RIGHT", "ARRDOWN",
// "ARRUP", "ARR1LEFT", "ARR1RIGHT"): normal and disabled side by side. A null
// pixmap for any other name.
QPixmap DualListGlyph(const QString& name);
