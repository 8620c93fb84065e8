// The grid's keys, mouse, wheel and scroll bar: every move goes through the
// dataset's own navigation, so the grid reads only the rows it shows.
#include "DBGrid.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <exception>

#include "DataSet/dsdataset.h"
#include "RowlensApplication.h"

using dataset::DataSetState;
using dataset::Field;

namespace {

// The mouse catches a title's right edge within 3 pixels on either side, so a 7-pixel band starts
// a column resize.
constexpr int kResizeMargin = 3;
// Each full wheel notch moves three records.
constexpr int kWheelRows = 3;

}  // namespace

// AbortOperation is a silent cancel and answers false without a report; any other std::exception
// goes to ReportError. Exceptions not derived from std::exception pass through to the caller.
bool TDBGrid::Guard(const std::function<void()>& action) {
  try {
    action();
    return true;
  } catch (const dataset::AbortOperation&) {
    return false;
  } catch (const std::exception& e) {
    ReportError(QString::fromUtf8(e.what()));
    return false;
  }
}

// A refused editor commit stops the move, so the user stays on the cell with the bad text.
void TDBGrid::MoveRows(int distance) {
  dataset::DataSet* ds = link_.GetDataSet();
  if (ds == nullptr || !ds->Active() || distance == 0) return;
  if (editor_ && !CommitEditor()) return;
  Guard([&] {
    // An untouched new row goes away rather than being posted empty.
    if (ds->State() == DataSetState::Insert && !ds->Modified()) {
      // Eof is read before Cancel, because Cancel moves the dataset off the dropped row. When
      // moving down, or when that row was at the end, the Cancel is the whole move and no MoveBy
      // follows.
      const bool atEnd = ds->Eof();
      ds->Cancel();
      if (distance > 0 || atEnd) return;
    } else {
      // Leaves the edit or insert state before moving, which the "moving to another record posts"
      // rule rests on. If it throws, Guard reports the error and MoveBy is skipped.
      ds->CheckBrowseMode();
    }
    // Only a step of exactly 1 appends; PageDown or the wheel past the last record stops there.
    ds->MoveBy(distance);
    // Down from the last row opens a new one, as a grid does.
    if (distance == 1 && ds->Eof() && CanEditModify()) ds->Append();
  });
}

void TDBGrid::MoveColumn(int distance, bool wrap) {
  if (ColumnCount() == 0) return;
  // Example: with 4 columns and column 3 selected, Tab gives 4, which is out of range. With wrap
  // on, the grid moves down a row and selects column 0.
  int target = selected_ + distance;
  if (target >= 0 && target < ColumnCount()) {
    SetSelectedIndex(target);
    return;
  }
  if (!wrap) return;
  dataset::DataSet* ds = link_.GetDataSet();
  if (ds == nullptr) return;
  const int before = selected_;
  if (distance > 0) {
    MoveRows(1);
    // At the last record with editing off, no row is appended and Eof stays set, so the column
    // stays where it was.
    if (!ds->Eof() || ds->State() == DataSetState::Insert) SetSelectedIndex(0);
  } else if (!ds->Bof() || link_.ActiveRecord() > 0) {
    MoveRows(-1);
    SetSelectedIndex(ColumnCount() - 1);
  }
  // When the column index ends where it began (one column, or no row to go to), the viewport is
  // repainted here instead.
  if (selected_ == before) viewport()->update();
}

void TDBGrid::SelectCell(int row, int column) {
  // Row is a visible row index; rows past the dataset's filled buffers are blank and are ignored.
  if (row >= link_.RecordCount()) return;
  // Example: active row 2 and a click on row 5 give MoveRows(3). A column of -1 (a miss, such as
  // the indicator) keeps the selected column.
  const int distance = row - link_.ActiveRecord();
  if (distance != 0) MoveRows(distance);
  if (column >= 0) SetSelectedIndex(column);
}

void TDBGrid::InsertRecord() {
  dataset::DataSet* ds = link_.GetDataSet();
  if (ds == nullptr || !ds->Active() || !HasOption(dgEditing)) return;
  if (editor_ && !CommitEditor()) return;
  Guard([&] { ds->Insert(); });
}

void TDBGrid::DeleteRecord() {
  dataset::DataSet* ds = link_.GetDataSet();
  if (ds == nullptr || !ds->Active() || !HasOption(dgEditing)) return;
  if (ds->IsEmpty()) return;
  // An unposted new row is removed by Cancel, without the delete confirmation.
  if (ds->State() == DataSetState::Insert) {
    Guard([&] { ds->Cancel(); });
    return;
  }
  if (HasOption(dgConfirmDelete) &&
      QMessageBox::question(this, QApplication::applicationName(), QStringLiteral("Delete record?"),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
    return;
  // The editor and any uncommitted text are dropped first, so no pending text is left for the
  // deleted record.
  DestroyEditor();
  Guard([&] { ds->Delete(); });
}

void TDBGrid::ClearSelectedField() {
  dataset::DataSet* ds = link_.GetDataSet();
  Field* field = SelectedField();
  if (ds == nullptr || !ds->Active() || !HasOption(dgEditing) || !CanEditField(field)) return;
  if (ds->IsEmpty()) return;
  Guard([&] {
    if (!Editing()) ds->Edit();  // a read-only table says so here
    // What the user typed is replaced, so that it is not written back.
    editorModified_ = false;
    field->Clear();
  });
  // Runs whether or not Guard succeeded: on success the editor shows empty with the "(null)"
  // placeholder, on failure it shows the field's current value again.
  LoadEditor();
  viewport()->update();
}

void TDBGrid::CancelEdits() {
  dataset::DataSet* ds = link_.GetDataSet();
  if (ds == nullptr || !ds->Active()) return;
  if (editor_ && editorModified_) {
    // The first Escape takes back the typing, the second the record.
    editorModified_ = false;
    LoadEditor();
    return;
  }
  if (ds->State() == DataSetState::Edit || ds->State() == DataSetState::Insert) Guard([&] { ds->Cancel(); });
  // With dgAlwaysShowEditor the editor stays open after the cancel.
  if (!HasOption(dgAlwaysShowEditor)) {
    editorMode_ = false;
    DestroyEditor();
    setFocus();
  }
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
  dataset::DataSet* ds = link_.GetDataSet();
  if (ds == nullptr || !ds->Active()) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  switch (event->key()) {
    case Qt::Key_Up: MoveRows(-1); break;
    case Qt::Key_Down: MoveRows(1); break;
    // One row of overlap is kept between pages, but the step is at least 1. Example: 20 visible
    // rows move 19.
    case Qt::Key_PageUp: MoveRows(-std::max(1, VisibleRows() - 1)); break;
    case Qt::Key_PageDown: MoveRows(std::max(1, VisibleRows() - 1)); break;
    case Qt::Key_Left: MoveColumn(-1, false); break;
    case Qt::Key_Right: MoveColumn(1, false); break;
    case Qt::Key_Home:
      if (ctrl) {
        // Ctrl+Home and Ctrl+End commit the editor and leave the edit state before jumping, just
        // as a row move does.
        if (editor_ && !CommitEditor()) break;
        Guard([&] {
          ds->CheckBrowseMode();
          ds->First();
        });
      } else {
        SetSelectedIndex(0);
      }
      break;
    case Qt::Key_End:
      if (ctrl) {
        if (editor_ && !CommitEditor()) break;
        Guard([&] {
          ds->CheckBrowseMode();
          ds->Last();
        });
      } else {
        SetSelectedIndex(ColumnCount() - 1);
      }
      break;
    case Qt::Key_Tab:
      if (HasOption(dgTabs)) MoveColumn(1, true);
      break;
    case Qt::Key_Backtab:
      if (HasOption(dgTabs)) MoveColumn(-1, true);
      break;
    case Qt::Key_Insert: InsertRecord(); break;
    case Qt::Key_Delete: DeleteRecord(); break;
    case Qt::Key_Escape: CancelEdits(); break;
    case Qt::Key_F2:
      editorMode_ = true;
      ShowEditor();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (ctrl) {
        QAbstractScrollArea::keyPressEvent(event);  // the window's command
        return;
      }
      editorMode_ = true;
      ShowEditor();
      break;
    default: {
      if (ctrl && event->key() == Qt::Key_0 && !(event->modifiers() & Qt::AltModifier)) {
        ClearSelectedField();
        break;
      }
      const QString text = event->text();
      // Printable text without Ctrl or Alt opens the editor with that text. Other keys go to the
      // base class unaccepted, so they can reach the parent.
      if (!text.isEmpty() && text.at(0).isPrint() && !ctrl && !(event->modifiers() & Qt::AltModifier)) {
        StartEditWithText(text);
        break;
      }
      QAbstractScrollArea::keyPressEvent(event);
      return;
    }
  }
  event->accept();
}

bool TDBGrid::focusNextPrevChild(bool next) {
  // Tab moves between cells, not out of the grid.
  if (HasOption(dgTabs) && link_.Active()) return false;
  return QAbstractScrollArea::focusNextPrevChild(next);
}

void TDBGrid::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  if (HasOption(dgAlwaysShowEditor) && !editor_) ShowEditor();
  viewport()->update();
}

void TDBGrid::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

int TDBGrid::ResizeBorderAt(const QPoint& pos) const {
  // Only the title row holds resize borders, and only columns from leftCol_ on are tested.
  if (!HasOption(dgColumnResize) || !HasOption(dgTitles) || pos.y() >= TitleHeight()) return -1;
  for (int c = leftCol_; c < ColumnCount(); ++c) {
    const int right = ColumnLeft(c) + columns_[c].Width;
    if (std::abs(pos.x() - right) <= kResizeMargin) return c;
  }
  return -1;
}

void TDBGrid::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) return;
  const QPoint pos = event->position().toPoint();
  const int border = ResizeBorderAt(pos);
  if (border >= 0) {
    resizing_ = border;
    // Stores the column's left edge as seen at the press, so each drag sets the width to x minus
    // the origin. Example: width 64 and a press at x 200 give origin 136; dragging to 230 gives
    // width 94.
    resizeOrigin_ = pos.x() - columns_[border].Width;
    return;
  }
  const int row = RowAt(pos.y());
  if (row < 0 || !link_.Active()) return;
  SelectCell(row, ColumnAt(pos.x()));
}

void TDBGrid::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (resizing_ >= 0) {
    SetColumnWidth(resizing_, pos.x() - resizeOrigin_);
    return;
  }
  viewport()->setCursor(ResizeBorderAt(pos) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void TDBGrid::mouseReleaseEvent(QMouseEvent*) { resizing_ = -1; }

void TDBGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (RowAt(pos.y()) < 0 || ColumnAt(pos.x()) < 0) return;
  editorMode_ = true;
  ShowEditor();
}

void TDBGrid::wheelEvent(QWheelEvent* event) {
  // Deltas under 120 give zero steps and are dropped, one event at a time. One notch up (+120)
  // gives MoveRows(-3).
  const int steps = event->angleDelta().y() / 120;
  if (steps != 0) MoveRows(-steps * kWheelRows);
  event->accept();
}

void TDBGrid::OnVerticalAction(int action) {
  // The thumb is set again by a queued call, so it runs after the slider has applied its own step;
  // otherwise that step would override where the dataset says the bar stands.
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: MoveRows(1); break;
    case QAbstractSlider::SliderSingleStepSub: MoveRows(-1); break;
    case QAbstractSlider::SliderPageStepAdd: MoveRows(std::max(1, VisibleRows() - 1)); break;
    case QAbstractSlider::SliderPageStepSub: MoveRows(-std::max(1, VisibleRows() - 1)); break;
    case QAbstractSlider::SliderToMinimum: Guard([&] { link_.GetDataSet()->First(); }); break;
    case QAbstractSlider::SliderToMaximum: Guard([&] { link_.GetDataSet()->Last(); }); break;
    default: return;
  }
  // The dataset says where the bar stands, not the slider's own step.
  QMetaObject::invokeMethod(this, [this] { UpdateScrollBars(); }, Qt::QueuedConnection);
}

// The thumb was dropped: move near that proportion of the records. Without a
// positioner the dataset is walked from the nearer end, which only suits the
// small datasets that have none.
void TDBGrid::OnVerticalReleased() {
  dataset::DataSet* ds = link_.GetDataSet();
  if (ds == nullptr || !ds->Active()) return;
  if (editor_ && !CommitEditor()) return;
  QScrollBar* v = verticalScrollBar();
  // Example: thumb at 250 of a maximum of 1000 gives 0.25.
  const double fraction = static_cast<double>(v->sliderPosition()) / v->maximum();
  Guard([&] {
    ds->CheckBrowseMode();
    if (fraction <= 0) {
      ds->First();
    } else if (fraction >= 1) {
      ds->Last();
    } else if (positioner_ != nullptr) {
      positioner_->MoveToFraction(fraction);
    } else {
      const int count = ds->RecordCount();
      // An empty dataset leaves the lambda without moving.
      if (count <= 0) return;
      // Rounds to the nearest record and walks from the nearer end. Example: 101 records at 0.25
      // give target 25, so First then MoveBy(25). At 0.8 the target is 80, so Last then
      // MoveBy(-20).
      const int target = static_cast<int>(fraction * (count - 1) + 0.5);
      if (target < count / 2) {
        ds->First();
        ds->MoveBy(target);
      } else {
        ds->Last();
        ds->MoveBy(target - (count - 1));
      }
    }
  });
  // Puts the thumb back where the dataset actually landed, not where it was dropped.
  UpdateScrollBars();
}
