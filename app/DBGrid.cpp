/*
 * Draws a dataset's visible fields as a grid of columns over the records the link buffers, and
 * keeps an in-place editor in step with the dataset. The nested Link receives the dataset's
 * notifications and answers by rebuilding the columns, reloading or destroying the editor, or
 * repainting. LayoutColumns builds columns_ from the fields. The painting code walks the buffered
 * records by moving the link's active record and then restoring it. Horizontal scrolling moves by
 * whole columns through leftCol_, while the vertical bar only shows an approximate position out of
 * kScrollRange, and its actions go to OnVerticalAction and OnVerticalReleased.
 */
#include "DBGrid.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

#include "DataSet/dsdataset.h"

using dataset::DataSetState;
using dataset::Field;
using dataset::FieldType;

namespace {

// The vertical scroll bar's range: fine enough for a thumb dragged over a
// large table to land near the wanted proportion.
constexpr int kScrollRange = 1000;

// Numeric kinds are drawn against the right edge of the cell; LayoutColumns uses the same test to
// give these kinds room for digits.
bool RightAligned(FieldType type) {
  switch (type) {
    case FieldType::Smallint:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::AutoInc:
    case FieldType::LargeInt: return true;
    default: return false;
  }
}

// Text fields can hold both an empty text and no value at all; these are the
// kinds whose null needs a mark of its own.
bool NullDiffersFromEmpty(FieldType type) {
  return type == FieldType::String || type == FieldType::Memo || type == FieldType::FmtMemo;
}

}  // namespace

// --- the link

void TDBGrid::Link::ActiveChanged() {
  // The editor is destroyed first because the field it is bound to may not survive the change.
  grid_.DestroyEditor();
  grid_.LayoutColumns();
}

// A null field means the whole record changed; otherwise the editor reloads only when its own
// field changed.
void TDBGrid::Link::RecordChanged(Field* field) {
  // A change the editor itself wrote, or the record re-read when the editor
  // starts the edit state, must not overwrite what the user is typing.
  if (grid_.editor_ && !grid_.startingEdit_ && !grid_.editorModified_ &&
      (field == nullptr || field == grid_.editorField_))
    grid_.LoadEditor();
  grid_.viewport()->update();
}

void TDBGrid::Link::DataSetScrolled(int) { DataSetChanged(); }

// Clearing editorModified_ before the reload lets LoadEditor show the new record's value and keeps
// a later UpdateData from writing the old text. PlaceEditor then moves the editor onto the current
// row's cell.
void TDBGrid::Link::DataSetChanged() {
  if (grid_.editor_ && !grid_.startingEdit_) {
    grid_.editorModified_ = false;
    grid_.LoadEditor();
    grid_.PlaceEditor();
  }
  grid_.UpdateScrollBars();
  grid_.viewport()->update();
}

void TDBGrid::Link::LayoutChanged() {
  grid_.DestroyEditor();
  grid_.LayoutColumns();
}

// The first test reloads the editor when editing ends, and the second removes it unless
// dgAlwaysShowEditor keeps an editor up outside the edit state. startingEdit_ suppresses both
// while the grid itself is putting the dataset into edit state.
void TDBGrid::Link::StateChanged() {
  if (grid_.editor_ && !grid_.Editing() && !grid_.startingEdit_) {
    // Posted or cancelled: the editor shows the stored value again.
    grid_.editorModified_ = false;
    grid_.LoadEditor();
  }
  if (!grid_.Editing() && !grid_.HasOption(dgAlwaysShowEditor) && grid_.editor_ && !grid_.startingEdit_) {
    grid_.editorMode_ = false;
    grid_.DestroyEditor();
  }
  grid_.viewport()->update();
}

// Writes the editor's text into its field only when the user changed it; clearing the flag
// afterwards keeps a second call from writing the same text again.
void TDBGrid::Link::UpdateData() {
  if (grid_.editor_ && grid_.editorModified_ && grid_.editorField_ != nullptr) {
    grid_.WriteEditor(*grid_.editorField_);
    grid_.editorModified_ = false;
  }
}

// --- the grid

TDBGrid::TDBGrid(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setMouseTracking(true);
  textColor_ = palette().color(QPalette::Text);
  // The vertical bar does not map to record numbers: it spans 0..kScrollRange, pages by a tenth of
  // that, and with tracking off reports no value while the thumb is dragged, only on release.
  verticalScrollBar()->setRange(0, kScrollRange);
  verticalScrollBar()->setPageStep(kScrollRange / 10);
  verticalScrollBar()->setTracking(false);
  verticalScrollBar()->setVisible(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &TDBGrid::OnVerticalAction);
  connect(verticalScrollBar(), &QScrollBar::sliderReleased, this, &TDBGrid::OnVerticalReleased);
  // The horizontal bar's value is the index of the first shown column, so scrolling moves by whole
  // columns; the early return skips the work when the value already equals leftCol_.
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (value == leftCol_) return;
    leftCol_ = value;
    PlaceEditor();
    viewport()->update();
  });
}

TDBGrid::~TDBGrid() {
  DestroyEditor();
  link_.SetDataSet(nullptr);
}

void TDBGrid::SetDataSet(dataset::DataSet* ds) { link_.SetDataSet(ds); }

bool TDBGrid::Editing() const { return link_.Editing(); }

// Any change of options rebuilds the columns, since dgIndicator and dgTitles change where cells
// lie.
void TDBGrid::SetOptions(Options options) {
  if (options == options_) return;
  options_ = options;
  if (HasOption(dgAlwaysShowEditor) && hasFocus()) ShowEditor();
  LayoutColumns();
}

void TDBGrid::SetTextColor(const QColor& color) {
  textColor_ = color;
  viewport()->update();
}

void TDBGrid::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    if (editor_) editor_->setFont(font());
    UpdateRowCount();
    PlaceEditor();
    viewport()->update();
  }
}

// A row is the font's line height plus 4 pixels, so a 15-pixel font gives 19-pixel rows; the title
// row matches it when titles are shown.
int TDBGrid::RowHeight() const { return QFontMetrics(font()).height() + 4; }
int TDBGrid::TitleHeight() const { return HasOption(dgTitles) ? RowHeight() : 0; }
int TDBGrid::IndicatorWidth() const { return HasOption(dgIndicator) ? 12 : 0; }

// Columns are the visible fields, each as wide as its display width in
// average characters, or its title if that is wider.
void TDBGrid::LayoutColumns() {
  // The old columns' fields may be gone already (the dataset closed), so
  // the selection is kept by name.
  columns_.clear();
  dataset::DataSet* ds = link_.GetDataSet();
  if (ds != nullptr && ds->Active()) {
    const QFontMetrics fm(font());
    for (int i = 0; i < ds->FieldCount(); ++i) {
      Field& field = ds->Fields(i);
      if (!field.Visible) continue;
      TGridColumn column;
      column.Field = &field;
      column.Title = QString::fromStdString(field.DisplayLabel());
      // The width in characters is clamped to 4..40: a 100-character field gets room for 40
      // characters, and a 1-character field still gets room for 4.
      const int chars = std::clamp(field.DisplayWidth(), 4, 40);
      // Digits are wider than the average letter: numbers, dates and times
      // get room for their digits, so that a value of the usual width shows
      // whole.
      const FieldType type = field.DataType();
      const bool digits = RightAligned(type) || type == FieldType::Date || type == FieldType::Time ||
                          type == FieldType::DateTime;
      // For example, an Integer of display width 11 gets the advance of eleven zeros, while a
      // String of width 20 gets 20 average character widths. The title wins if it is wider, and 6
      // pixels are added for padding.
      const int room = digits ? fm.horizontalAdvance(QString(chars, QLatin1Char('0'))) : fm.averageCharWidth() * chars;
      column.Width = std::max(room, fm.horizontalAdvance(column.Title)) + 6;
      columns_.push_back(column);
    }
  }
  // The selection is found by the name kept in selectedName_. When no column has that name, column
  // 0 is selected and its name becomes the one kept.
  selected_ = 0;
  for (int i = 0; i < ColumnCount(); ++i)
    if (QString::fromStdString(columns_[i].Field->FieldName()) == selectedName_) selected_ = i;
  if (ColumnCount() > 0) selectedName_ = QString::fromStdString(columns_[selected_].Field->FieldName());
  // Clamps leftCol_ into the new column range, giving 0 when there are no columns.
  leftCol_ = std::min(leftCol_, std::max(0, ColumnCount() - 1));
  // The editor is kept only while it still edits the selected field.
  if (editor_ && (SelectedField() != editorField_)) DestroyEditor();
  UpdateRowCount();
  UpdateScrollBars();
  MakeSelectedVisible();
  if (HasOption(dgAlwaysShowEditor) && hasFocus()) ShowEditor();
  viewport()->update();
}

// The link buffers as many whole rows as fit under the title, and at least 1: a 200-pixel viewport
// with 19-pixel rows and titles holds (200 - 19) / 19 = 9 rows.
void TDBGrid::UpdateRowCount() {
  const int height = viewport()->height() - TitleHeight();
  link_.SetBufferCount(std::max(1, height / std::max(1, RowHeight())));
}

// The vertical value is left alone while the user holds the thumb. Otherwise Bof puts the thumb at
// 0 and Eof at kScrollRange. Between them the positioner's fraction is used, kept within 1..999 so
// that the ends stay reserved for Bof and Eof; for example 0.4567 gives 457. With no positioner or
// a negative fraction, the thumb sits in the middle.
void TDBGrid::UpdateScrollBars() {
  QScrollBar* h = horizontalScrollBar();
  h->setRange(0, std::max(0, ColumnCount() - 1));
  h->setValue(leftCol_);
  QScrollBar* v = verticalScrollBar();
  dataset::DataSet* ds = link_.GetDataSet();
  if (v->isSliderDown()) return;
  int value = 0;
  if (ds != nullptr && ds->Active() && !ds->IsEmpty()) {
    const double fraction = positioner_ != nullptr ? positioner_->Fraction() : -1.0;
    if (ds->Bof())
      value = 0;
    else if (ds->Eof())
      value = kScrollRange;
    else if (fraction >= 0)
      value = std::clamp(static_cast<int>(fraction * kScrollRange + 0.5), 1, kScrollRange - 1);
    else
      value = kScrollRange / 2;
  }
  const QSignalBlocker block(v);
  v->setValue(value);
}

void TDBGrid::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateRowCount();
  PlaceEditor();
}

// Columns left of leftCol_ are scrolled off and get positions left of the indicator, counted back
// by their widths. For example, with widths 50 and 60 and leftCol_ 1, column 0 starts at
// IndicatorWidth() - 50.
int TDBGrid::ColumnLeft(int column) const {
  int x = IndicatorWidth();
  if (column >= leftCol_)
    for (int i = leftCol_; i < column; ++i) x += columns_[i].Width;
  else
    for (int i = column; i < leftCol_; ++i) x -= columns_[i].Width;
  return x;
}

QRect TDBGrid::CellRect(int row, int column) const {
  if (column < 0 || column >= ColumnCount()) return {};
  return QRect(ColumnLeft(column), TitleHeight() + row * RowHeight(), columns_[column].Width, RowHeight());
}

// Returns -1 over the indicator or right of the last column; only columns from leftCol_ on are
// searched, since those before it are off screen.
int TDBGrid::ColumnAt(int x) const {
  int left = IndicatorWidth();
  if (x < left) return -1;
  for (int i = leftCol_; i < ColumnCount(); ++i) {
    if (x < left + columns_[i].Width) return i;
    left += columns_[i].Width;
  }
  return -1;
}

// Returns -1 over the title; below it, the row index is not limited to the number of rows the link
// holds.
int TDBGrid::RowAt(int y) const {
  if (y < TitleHeight()) return -1;
  return (y - TitleHeight()) / RowHeight();
}

void TDBGrid::SetColumnWidth(int column, int width) {
  if (column < 0 || column >= ColumnCount()) return;
  columns_[column].Width = std::max(width, 8);
  PlaceEditor();
  viewport()->update();
}

void TDBGrid::SetSelectedIndex(int column) {
  if (column < 0 || column >= ColumnCount() || column == selected_) return;
  // If committing the editor's text fails, the old column stays selected and the editor stays
  // open.
  if (editor_ && !CommitEditor()) return;
  DestroyEditor();
  selected_ = column;
  selectedName_ = QString::fromStdString(columns_[column].Field->FieldName());
  MakeSelectedVisible();
  if (editorMode_ || HasOption(dgAlwaysShowEditor)) ShowEditor();
  viewport()->update();
}

Field* TDBGrid::SelectedField() const {
  return selected_ >= 0 && selected_ < ColumnCount() ? columns_[selected_].Field : nullptr;
}

// Scrolls left when the selection lies before leftCol_. Otherwise it advances leftCol_ one column
// at a time until the selected column's right edge fits the viewport or that column becomes the
// first shown, so a column wider than the view is shown from its left edge.
void TDBGrid::MakeSelectedVisible() {
  if (ColumnCount() == 0) return;
  if (selected_ < leftCol_) leftCol_ = selected_;
  const int width = viewport()->width();
  while (leftCol_ < selected_ && ColumnLeft(selected_) + columns_[selected_].Width > width) ++leftCol_;
  const QSignalBlocker block(horizontalScrollBar());
  horizontalScrollBar()->setValue(leftCol_);
  PlaceEditor();
}

void TDBGrid::UpdateTitles() { viewport()->update(); }

bool TDBGrid::CanEditModify() const {
  dataset::DataSet* ds = link_.GetDataSet();
  return HasOption(dgEditing) && ds != nullptr && ds->Active() && ds->CanModify();
}

// Besides read-only and calculated fields, the binary and unknown kinds listed here are never
// edited in the grid; every other kind can be.
bool TDBGrid::CanEditField(const Field* field) const {
  if (field == nullptr || !HasOption(dgEditing) || field->ReadOnly || field->IsCalculated()) return false;
  switch (field->DataType()) {
    case FieldType::Blob:
    case FieldType::Graphic:
    case FieldType::ParadoxOle:
    case FieldType::DBaseOle:
    case FieldType::TypedBinary:
    case FieldType::Bytes:
    case FieldType::Unknown: return false;
    default: return true;
  }
}

// --- painting

void TDBGrid::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setFont(font());
  painter.fillRect(viewport()->rect(), palette().color(QPalette::Base));
  if (HasOption(dgTitles)) PaintTitles(painter);
  // Each buffered record is made the link's active record in turn, so fields read their values
  // from that row. The active record is restored afterwards so that the rest of the grid sees the
  // current record again.
  if (!link_.Active()) return;
  const int active = link_.ActiveRecord();
  const int rows = link_.RecordCount();
  for (int row = 0; row < rows; ++row) {
    link_.SetActiveRecord(row);
    PaintRow(painter, row, row == active);
  }
  link_.SetActiveRecord(active);
}

void TDBGrid::PaintTitles(QPainter& painter) {
  const QColor titleColor = palette().color(QPalette::Button);
  const QColor titleText = palette().color(QPalette::ButtonText);
  const QColor lines = palette().color(QPalette::Mid);
  QRect indicator(0, 0, IndicatorWidth(), TitleHeight());
  painter.fillRect(indicator, titleColor);
  for (int c = leftCol_; c < ColumnCount(); ++c) {
    // The title cell is the row-0 cell shifted up by the title height and resized to that height.
    const QRect rect = CellRect(0, c).translated(0, -TitleHeight()).adjusted(0, 0, 0, TitleHeight() - RowHeight());
    // Painting stops at the first column that starts past the viewport's right edge; PaintRow does
    // the same.
    if (rect.left() > viewport()->width()) break;
    const TGridColumn& column = columns_[c];
    // A swapped title marks a column of the current index.
    painter.fillRect(rect, column.TitleSwapped ? titleText : titleColor);
    painter.setPen(column.TitleSwapped ? titleColor : titleText);
    painter.drawText(rect.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft, column.Title);
    painter.setPen(lines);
    painter.drawLine(rect.topRight(), rect.bottomRight());
  }
  painter.setPen(lines);
  painter.drawLine(0, TitleHeight() - 1, viewport()->width(), TitleHeight() - 1);
}

void TDBGrid::PaintIndicator(QPainter& painter, const QRect& rect, bool current) {
  painter.fillRect(rect, palette().color(QPalette::Button));
  if (!current) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(palette().color(QPalette::ButtonText));
  painter.setBrush(palette().color(QPalette::ButtonText));
  const QPoint c = rect.center();
  const DataSetState state = link_.GetDataSet()->State();
  if (state == DataSetState::Insert) {
    painter.drawText(rect, Qt::AlignCenter, QStringLiteral("*"));
  } else if (state == DataSetState::Edit) {
    // An I-beam: the record is being edited.
    painter.drawLine(c.x(), c.y() - 4, c.x(), c.y() + 4);
    painter.drawLine(c.x() - 2, c.y() - 4, c.x() + 2, c.y() - 4);
    painter.drawLine(c.x() - 2, c.y() + 4, c.x() + 2, c.y() + 4);
  } else {
    const QPolygon arrow({QPoint(c.x() - 2, c.y() - 4), QPoint(c.x() + 2, c.y()), QPoint(c.x() - 2, c.y() + 4)});
    painter.drawPolygon(arrow);
  }
  painter.restore();
}

void TDBGrid::PaintRow(QPainter& painter, int row, bool current) {
  const int top = TitleHeight() + row * RowHeight();
  if (HasOption(dgIndicator)) PaintIndicator(painter, QRect(0, top, IndicatorWidth(), RowHeight()), current);
  const QColor lines = palette().color(QPalette::Midlight);
  for (int c = leftCol_; c < ColumnCount(); ++c) {
    const QRect rect = CellRect(row, c);
    if (rect.left() > viewport()->width()) break;
    const bool selectedCell = current && c == selected_;
    const bool focused = selectedCell && hasFocus();
    // Only the current row's selected cell is filled: with the highlight when the grid has focus,
    // and with the alternate base colour otherwise.
    if (selectedCell) painter.fillRect(rect, palette().color(hasFocus() ? QPalette::Highlight : QPalette::AlternateBase));
    PaintValue(painter, rect, *columns_[c].Field, focused);
    painter.setPen(lines);
    if (HasOption(dgColLines)) painter.drawLine(rect.topRight(), rect.bottomRight());
    if (HasOption(dgRowLines)) painter.drawLine(rect.bottomLeft(), rect.bottomRight());
  }
}

// Line feeds show as a return arrow and carriage returns are dropped, keeping the value on one
// line; text wider than width is cut with an ellipsis at the right.
QString TDBGrid::CellText(const dataset::Field& field, int width) const {
  QString value = QString::fromStdString(field.DisplayText());
  value.replace(QLatin1Char('\n'), QChar(0x21B5)).remove(QLatin1Char('\r'));
  const QFontMetrics metrics = fontMetrics();
  if (metrics.horizontalAdvance(value) <= width) return value;
  return metrics.elidedText(value, Qt::ElideRight, width);
}

void TDBGrid::PaintValue(QPainter& painter, const QRect& rect, Field& field, bool focused) {
  const QRect text = rect.adjusted(3, 0, -3, 0);
  painter.save();
  painter.setClipRect(rect);
  // Only text kinds show an italic "(null)"; a null of any other kind is drawn from its
  // DisplayText like any value.
  if (field.IsNull() && NullDiffersFromEmpty(field.DataType())) {
    QFont italic = font();
    italic.setItalic(true);
    painter.setFont(italic);
    painter.setPen(focused ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::PlaceholderText));
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("(null)"));
  } else {
    const QString value = CellText(field, text.width());
    painter.setPen(focused ? palette().color(QPalette::HighlightedText) : textColor_);
    const Qt::Alignment align = RightAligned(field.DataType()) ? Qt::AlignRight : Qt::AlignLeft;
    painter.drawText(text, Qt::AlignVCenter | align, value);
  }
  // The handler draws after the default text, clipped to the cell, with the brush set to the
  // cell's background colour; save and restore undo whatever it changes on the painter.
  if (OnDrawDataCell) {
    painter.setBrush(focused ? palette().color(QPalette::Highlight) : palette().color(QPalette::Base));
    OnDrawDataCell(painter, rect, field, focused);
  }
  painter.restore();
}
