/*
 * Lays the toolbar's buttons and separators out in wrapping rows. A private flow layout places
 * each visible item left to right and starts a new row when the next one would overflow. The
 * toolbar's fixed, height-for-width size policy makes the enclosing layout ask it how tall it must
 * be for the width it gets. Each button's visibility follows its action, and changing the button
 * style invalidates the layout because every button's size hint changes.
 */
#include "RowlToolBar.h"

#include <QAction>
#include <QFrame>
#include <QLayout>
#include <QToolButton>

#include <memory>
#include <vector>

namespace {

// Lays items out left to right, starting a new row where the next item does
// not fit; the height it needs depends on the width it gets.
class TFlowLayout : public QLayout {
 public:
  explicit TFlowLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(2, 2, 2, 2);
    setSpacing(1);
  }
  // Deletes the layout items, which only wrap the widgets; the widgets themselves stay children of
  // the toolbar.
  ~TFlowLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override {
    return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
  }
  QLayoutItem* takeAt(int index) override {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return Arrange(QRect(0, 0, width, 0), false); }
  QSize sizeHint() const override { return minimumSize(); }
  // The largest single item plus the margins: with one item per row, this is the narrowest the
  // toolbar can get.
  QSize minimumSize() const override {
    QSize size;
    for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    Arrange(rect, true);
  }

 private:
  // Places the items when Place is set and returns the height used. Example: width 104, margins 2,
  // spacing 1, buttons 30 by 22. Buttons go at x 2, 33 and 64. A fourth would end at 125, past
  // 102, so it starts row two at y 25. The height is then 25 + 22 + 2 = 49.
  int Arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (QLayoutItem* item : items_) {
      // Hidden widgets count as empty, so they leave no gap.
      if (item->isEmpty()) continue;
      const QSize hint = item->sizeHint();
      // Testing rowHeight keeps an item wider than the whole row on the current row instead of
      // leaving an empty row above it.
      if (x + hint.width() > area.right() + 1 && rowHeight > 0) {
        x = area.x();
        y += rowHeight + spacing();
        rowHeight = 0;
      }
      if (place) item->setGeometry(QRect(QPoint(x, y), hint));
      x += hint.width() + spacing();
      rowHeight = qMax(rowHeight, hint.height());
    }
    const QMargins m = contentsMargins();
    return y + rowHeight - rect.y() + m.bottom();
  }

  std::vector<QLayoutItem*> items_;
};

}  // namespace

TRowlToolBar::TRowlToolBar(QWidget* parent) : QWidget(parent) {
  new TFlowLayout(this);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QToolButton* TRowlToolBar::AddAction(QAction* action, const QString& name) {
  auto* button = new QToolButton(this);
  button->setObjectName(name);
  button->setDefaultAction(action);
  AddButton(button);
  // Buttons of hidden actions leave no gap, as in a toolbar.
  button->setVisible(action->isVisible());
  connect(action, &QAction::changed, button, [button, action] { button->setVisible(action->isVisible()); });
  return button;
}

void TRowlToolBar::AddButton(QToolButton* button) {
  button->setParent(this);
  button->setAutoRaise(true);
  button->setIconSize(QSize(16, 16));
  button->setMinimumWidth(25);
  layout()->addWidget(button);
}

void TRowlToolBar::AddSeparator() {
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setFixedSize(8, 22);
  layout()->addWidget(line);
}

void TRowlToolBar::SetButtonStyle(Qt::ToolButtonStyle style) {
  for (QToolButton* button : findChildren<QToolButton*>()) button->setToolButtonStyle(style);
  layout()->invalidate();
  updateGeometry();
}
