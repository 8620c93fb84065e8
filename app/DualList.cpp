// TDualList: its parts, properties, layout and keys. The moves themselves are
// in DualList_moves.cpp.
#include "DualList.h"

#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>

namespace {

// The button column from top to bottom: picture resource and hint index.
struct TButtonInfo {
  const char* Glyph;
  int Hint;
};
// Rows follow TDualButton order, because the constructor casts the row index to the enum. Hint
// indexes hints_, whose order differs: Exclude all is the third button but takes hints_[5].
constexpr TButtonInfo kButtons[] = {
    {"ARR1RIGHT", 2},  // Include selected
    {"ARR2RIGHT", 3},  // Include all
    {"ARR2LEFT", 5},   // Exclude all
    {"ARR1LEFT", 4},   // Exclude selected
    {"ARRUP", 6},      // Move up
    {"ARRDOWN", 7},    // Move down
};

// Eight entries: the two lists, then six buttons. SetHints never changes the count, so ApplyHints'
// indices 0 to 7 stay valid.
QStringList DefaultHints() {
  return {QStringLiteral("Source items"),       QStringLiteral("Destination items"),
          QStringLiteral("Include selected"),   QStringLiteral("Include all"),
          QStringLiteral("Exclude selected"),   QStringLiteral("Exclude all"),
          QStringLiteral("Move selected one up"), QStringLiteral("Move selected one down")};
}

}  // namespace

// Lists and labels must exist before the button loop, and buttons before SetBorderStyle and
// Realign, which lay them all out.
TDualList::TDualList(QWidget* parent) : QFrame(parent), hints_(DefaultHints()) {
  setFrameShape(QFrame::NoFrame);
  setContentsMargins(4, 4, 4, 4);
  setAutoFillBackground(false);
  left_ = new TDualListBox(this, this);
  right_ = new TDualListBox(this, this);
  labelLeft_ = new QLabel(QStringLiteral("&Source"), this);
  labelRight_ = new QLabel(QStringLiteral("&Destination"), this);
  labelLeft_->setBuddy(left_);
  labelRight_->setBuddy(right_);
  for (int b = 0; b < 6; ++b) {
    auto* button = new QToolButton(this);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(false);
    buttons_[b] = button;
    // SetGlyph sets the icon through buttons_[b], so the button must be stored first.
    SetGlyph(static_cast<TDualButton>(b), DualListGlyph(QLatin1String(kButtons[b].Glyph)));
  }
  connect(buttons_[dbIncludeSelected], &QToolButton::clicked, this, &TDualList::IncludeSelected);
  connect(buttons_[dbIncludeAll], &QToolButton::clicked, this, &TDualList::IncludeAll);
  connect(buttons_[dbExcludeAll], &QToolButton::clicked, this, &TDualList::ExcludeAll);
  connect(buttons_[dbExcludeSelected], &QToolButton::clicked, this, &TDualList::ExcludeSelected);
  connect(buttons_[dbMoveUp], &QToolButton::clicked, this, &TDualList::MoveUp);
  connect(buttons_[dbMoveDown], &QToolButton::clicked, this, &TDualList::MoveDown);
  SetBorderStyle(dbsLists);
  ApplyHints();
  resize(260, 200);
  Realign();
  UpdateButtons();
}

// The picture is cut into square cells as wide as it is tall. A 32×16 picture gives two cells,
// normal at x 0 and disabled at x 16. A null picture gives an empty icon and a default icon size.
void TDualList::SetGlyph(TDualButton button, const QPixmap& picture) {
  glyphs_[button] = picture;
  QIcon icon;
  const int n = NumGlyphs(button);
  if (n > 0) {
    const int side = picture.height();
    icon.addPixmap(picture.copy(0, 0, side, side), QIcon::Normal);
    if (n > 1) icon.addPixmap(picture.copy(side, 0, side, side), QIcon::Disabled);
  }
  buttons_[button]->setIcon(icon);
  buttons_[button]->setIconSize(picture.isNull() ? QSize() : QSize(picture.height(), picture.height()));
}

int TDualList::NumGlyphs(TDualButton button) const {
  const QPixmap& picture = glyphs_[button];
  // Integer division: a 40×16 picture counts as 2 images, and a picture narrower than it is tall
  // counts as 0.
  return picture.isNull() || picture.height() == 0 ? 0 : picture.width() / picture.height();
}

void TDualList::SetHints(const QStringList& value) {
  // Only the overlap is copied. Ten entries set all eight hints; three entries replace hints 0 to
  // 2 and keep the rest.
  for (int i = 0; i < std::min<int>(value.size(), hints_.size()); ++i) hints_[i] = value[i];
  ApplyHints();
}

void TDualList::ApplyHints() {
  left_->setToolTip(hints_[0]);
  right_->setToolTip(hints_[1]);
  for (int b = 0; b < 6; ++b) buttons_[b]->setToolTip(hints_[kButtons[b].Hint]);
}

QString TDualList::CaptionLeft() const { return labelLeft_->text(); }
QString TDualList::CaptionRight() const { return labelRight_->text(); }

void TDualList::SetCaptionLeft(const QString& value) {
  labelLeft_->setText(value);
  Realign();
}

void TDualList::SetCaptionRight(const QString& value) {
  labelRight_->setText(value);
  Realign();
}

void TDualList::SetBorderStyle(TDualBorderStyle value) {
  borderStyle_ = value;
  // dbsBoth frames both the panel and the two lists.
  const bool panel = value == dbsPanel || value == dbsBoth;
  const bool lists = value == dbsLists || value == dbsBoth;
  setFrameStyle(panel ? QFrame::Box | QFrame::Plain : QFrame::NoFrame);
  setLineWidth(1);
  for (TDualListBox* list : {left_, right_}) {
    list->setFrameStyle(lists ? QFrame::Box | QFrame::Plain : QFrame::NoFrame);
    list->setLineWidth(1);
  }
  Realign();
}

bool TDualList::ColumnFits(int size, int space, bool moveButtons) const {
  // From the client rectangle rather than the list's geometry: a control
  // resized while hidden is laid out only when it is shown.
  const QRect r = contentsRect();
  // Measures the same way Realign places the lists: below the label plus a 2-pixel gap. With
  // contents 200 high and a 16-pixel label that leaves 182. Six buttons of 25 spaced 4 need 150 +
  // 20 = 170, which fits.
  const int listHeight = r.bottom() + 1 - (r.top() + labelLeft_->sizeHint().height() + 2);
  const int buttons = moveButtons ? 6 : 4;
  return listHeight >= buttons * size + (buttons - 1) * space;
}

void TDualList::SetButtonSize(int value) {
  // Sizes of 10 or less, and sizes whose column would not fit, are ignored silently.
  if (value == buttonSize_ || value <= 10) return;
  if (!ColumnFits(value, buttonSpace_, moveButtons_ != mbnNone)) return;
  buttonSize_ = value;
  Realign();
}

void TDualList::SetButtonSpace(int value) {
  if (value == buttonSpace_ || value <= 0) return;
  if (!ColumnFits(buttonSize_, value, moveButtons_ != mbnNone)) return;
  buttonSpace_ = value;
  Realign();
}

void TDualList::SetMoveButtons(TMoveButtons value) {
  if (value == moveButtons_) return;
  // Hiding the move buttons is always accepted; showing them needs room for six buttons.
  if (value != mbnNone && !ColumnFits(buttonSize_, buttonSpace_, true)) return;
  moveButtons_ = value;
  buttons_[dbMoveUp]->setVisible(value != mbnNone);
  buttons_[dbMoveDown]->setVisible(value != mbnNone);
}

void TDualList::SetMultiSelect(TMultiSelect value) {
  multiSelect_ = value;
  const auto mode = [](bool multi) {
    return multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection;
  };
  // Multiple selection uses extended (Shift/Ctrl) selection; otherwise one item at a time.
  left_->setSelectionMode(mode(value == msBoth || value == msLeft));
  right_->setSelectionMode(mode(value == msBoth || value == msRight));
}

void TDualList::SetSortedLists(TSortedLists value) {
  sortedLists_ = value;
  const bool leftSorted = value == slBoth || value == slLeft;
  const bool rightSorted = value == slBoth || value == slRight;
  // ChangeLeft or ChangeRight is emitted only for a list whose sorting actually switched.
  if (left_->Sorted() != leftSorted) {
    left_->SetSorted(leftSorted);
    EmitChange(left_);
  }
  if (right_->Sorted() != rightSorted) {
    right_->SetSorted(rightSorted);
    EmitChange(right_);
  }
  UpdateButtons();
}

void TDualList::SetItemsLeft(const TDualListItems& value) {
  left_->SetItems(value);
  UpdateButtons();
  EmitChange(left_);
}

void TDualList::SetItemsRight(const TDualListItems& value) {
  right_->SetItems(value);
  UpdateButtons();
  EmitChange(right_);
}

QColor TDualList::ListColor() const { return left_->palette().color(QPalette::Base); }

void TDualList::SetListColor(const QColor& value) {
  for (TDualListBox* list : {left_, right_}) {
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, value);
    list->setPalette(palette);
  }
}

QFont TDualList::ListFont() const { return left_->font(); }

void TDualList::SetListFont(const QFont& value) {
  left_->setFont(value);
  right_->setFont(value);
}

void TDualList::EmitChange(TDualListBox* list) {
  // Any list other than left_ is reported as the right one.
  if (list == left_)
    emit ChangeLeft(list);
  else
    emit ChangeRight(list);
}

void TDualList::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  Realign();
}

// Realigns on show as well, since geometry set while hidden is applied only then.
void TDualList::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  Realign();
}

void TDualList::Realign() {
  const QRect r = contentsRect();
  const int w = r.width();
  const int half = w / 2;
  // With contents 252 wide, buttons 25 and spacing 4: half is 126 and each list is 126 − 4 − 12 =
  // 110. The buttons span x 114 to 138 and the right list starts at 142, where the right label
  // also starts.
  const int listWidth = std::max(0, half - buttonSpace_ - buttonSize_ / 2);
  labelLeft_->adjustSize();
  labelRight_->adjustSize();
  labelLeft_->move(r.left(), r.top());
  labelRight_->move(r.left() + half + buttonSpace_ + buttonSize_ / 2, r.top());
  const int leftTop = r.top() + labelLeft_->height() + 2;
  const int rightTop = r.top() + labelRight_->height() + 2;
  left_->setGeometry(r.left(), leftTop, listWidth, std::max(0, r.bottom() + 1 - leftTop));
  right_->setGeometry(r.right() + 1 - listWidth, rightTop, listWidth, std::max(0, r.bottom() + 1 - rightTop));
  int top = leftTop;
  // All six buttons get a slot, including hidden move buttons.
  for (QToolButton* button : buttons_) {
    button->setGeometry(r.left() + half - buttonSize_ / 2, top, buttonSize_, buttonSize_);
    top += buttonSize_ + buttonSpace_;
  }
}

void TDualList::UpdateButtons() {
  // Include buttons depend only on the left list having items, not on a selection; Exclude buttons
  // only on the right list.
  const bool leftItems = left_->count() > 0;
  const bool rightItems = right_->count() > 0;
  buttons_[dbIncludeSelected]->setEnabled(leftItems);
  buttons_[dbIncludeAll]->setEnabled(leftItems);
  buttons_[dbExcludeSelected]->setEnabled(rightItems);
  buttons_[dbExcludeAll]->setEnabled(rightItems);
  // Move up and down are enabled if either list has two or more items and is unsorted.
  const bool movable = (left_->count() > 1 && !left_->Sorted()) || (right_->count() > 1 && !right_->Sorted());
  buttons_[dbMoveUp]->setEnabled(movable);
  buttons_[dbMoveDown]->setEnabled(movable);
}

bool TDualList::AllowsMoveIn(const TDualListBox* list) const {
  if (list->Sorted()) return false;
  // A sorted list never accepts reordering within itself; otherwise moveButtons_ decides for that
  // side.
  return moveButtons_ == mbnBoth || (list == left_ ? moveButtons_ == mbnLeft : moveButtons_ == mbnRight);
}

void TDualList::ListEntered(TDualListBox* list) {
  // Move up and Move down act on the list that has a selection, so entering
  // one list gives up the selection of the other.
  TDualListBox* other = list == left_ ? right_ : left_;
  if (moveButtons_ != mbnNone && other->count() > 0) other->clearSelection();
}

bool TDualList::HandleKey(TDualListBox* list, QKeyEvent* event) {
  if (list->count() == 0) return false;
  const Qt::KeyboardModifiers mods =
      event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const bool ctrl = mods == Qt::ControlModifier;
  const bool alt = mods == Qt::AltModifier;
  const int key = event->key();
  if ((key == Qt::Key_Up || key == Qt::Key_Down) && ctrl) {
    // Returning false lets the list handle the key as a plain Up or Down.
    if (list->Sorted()) return false;
    key == Qt::Key_Up ? MoveUp() : MoveDown();
    return true;
  }
  // Only the arrow pointing to the other list acts. Ctrl moves the selection and Alt moves
  // everything; any other modifier falls through to default handling.
  const int toOther = list == left_ ? Qt::Key_Right : Qt::Key_Left;
  if (key != toOther) return false;
  if (ctrl) {
    list == left_ ? IncludeSelected() : ExcludeSelected();
    return true;
  }
  if (alt) {
    list == left_ ? IncludeAll() : ExcludeAll();
    return true;
  }
  return false;
}

bool TDualList::HasDrawEvent(const TDualListBox* list) const {
  // True only when a handler is set for that side. Without one, the delegate and the drop mark
  // fall back to standard drawing.
  return static_cast<bool>(list == left_ ? OnDrawLeftItem : OnDrawRightItem);
}

void TDualList::DrawItem(TDualListBox* list, int index, QPainter* painter, const QRect& rect, QStyle::State state) {
  const TDrawItemEvent& handler = list == left_ ? OnDrawLeftItem : OnDrawRightItem;
  // An empty handler draws nothing.
  if (handler) handler(list, index, painter, rect, state);
}
