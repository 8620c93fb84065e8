// The grid's in-place editor: one widget over the selected cell of the
// current row, of the kind the field's type asks for. Its first change
// puts the dataset into the edit state; its text reaches the field when the
// user leaves the cell or the record is posted.
//
// Dates, times and date-times are edited as text in the form the column
// shows them, and read back by the field's own parser, as numbers are: a
// text that names no real date is refused with the field's message and
// stays in the editor to be put right, never turned into some other date.
#include "DBGrid.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <algorithm>
#include <exception>

#include "DataSet/dsdataset.h"
#include "RowlensApplication.h"

using dataset::DataSetState;
using dataset::Field;
using dataset::FieldType;

namespace {

// Memo editors open taller than a row, so that several lines show.
constexpr int kMemoRows = 5;

bool IsMemo(FieldType type) { return type == FieldType::Memo || type == FieldType::FmtMemo; }

}  // namespace

QWidget* TDBGrid::CreateEditor(Field& field) {
  QWidget* editor = nullptr;
  const FieldType type = field.DataType();
  if (type == FieldType::Boolean) {
    auto* box = new QCheckBox(viewport());
    box->setAutoFillBackground(true);
    connect(box, &QCheckBox::clicked, this, [this] { EditorChanged(); });
    editor = box;
  } else if (IsMemo(type)) {
    auto* memo = new QPlainTextEdit(viewport());
    memo->setTabChangesFocus(true);
    connect(memo, &QPlainTextEdit::textChanged, this, [this] { EditorChanged(); });
    editor = memo;
  } else {
    auto* line = new QLineEdit(viewport());
    line->setFrame(false);
    if (type == FieldType::String && field.Size() > 0) line->setMaxLength(field.Size());
    connect(line, &QLineEdit::textEdited, this, [this] { EditorChanged(); });
    editor = line;
  }
  editor->setFont(font());
  editor->setObjectName(QStringLiteral("GridEditor"));
  editor->installEventFilter(this);
  return editor;
}

void TDBGrid::LoadEditor() {
  if (!editor_ || editorField_ == nullptr) return;
  const Field& field = *editorField_;
  loadingEditor_ = true;
  if (auto* box = qobject_cast<QCheckBox*>(editor_)) {
    box->setChecked(field.AsBoolean());
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor_)) {
    memo->setPlainText(QString::fromStdString(field.AsString()));
    memo->setPlaceholderText(field.IsNull() ? QStringLiteral("(null)") : QString());
  } else if (auto* line = qobject_cast<QLineEdit*>(editor_)) {
    line->setText(QString::fromStdString(field.AsString()));
    line->setPlaceholderText(field.IsNull() ? QStringLiteral("(null)") : QString());
    line->selectAll();
  }
  loadingEditor_ = false;
}

void TDBGrid::PlaceEditor() {
  if (!editor_) return;
  QRect rect = CellRect(link_.ActiveRecord(), selected_);
  if (rect.isEmpty() || rect.left() < IndicatorWidth()) {
    editor_->hide();
    return;
  }
  if (qobject_cast<QPlainTextEdit*>(editor_)) {
    rect.setHeight(RowHeight() * kMemoRows);
    if (rect.bottom() > viewport()->height()) rect.moveBottom(viewport()->height() - 1);
    rect.setWidth(std::max(rect.width(), 200));
  }
  editor_->setGeometry(rect.adjusted(1, 1, -1, -1));
  editor_->show();
}

void TDBGrid::ShowEditor() {
  Field* field = SelectedField();
  if (!link_.Active() || !CanEditField(field)) return;
  if (editor_ && editorField_ == field) {
    editor_->setFocus();
    return;
  }
  DestroyEditor();
  editor_ = CreateEditor(*field);
  editorField_ = field;
  editorModified_ = false;
  LoadEditor();
  PlaceEditor();
  editor_->setFocus();
}

void TDBGrid::HideEditor() {
  editorMode_ = false;
  DestroyEditor();
}

bool TDBGrid::EditorVisible() const { return editor_ && editor_->isVisible(); }

void TDBGrid::DestroyEditor() {
  if (!editor_) return;
  QWidget* editor = editor_;
  const bool hadFocus = editor->hasFocus();
  editor_ = nullptr;
  editorField_ = nullptr;
  editorModified_ = false;
  editor->removeEventFilter(this);
  editor->hide();
  // It may be in the middle of delivering the key that ended it.
  editor->deleteLater();
  if (hadFocus) setFocus();
}

// The user changed the editor: the first change starts the edit state, and a
// check box writes at once so that the cell follows the click.
void TDBGrid::EditorChanged() {
  if (loadingEditor_ || !editor_) return;
  dataset::DataSet* ds = link_.GetDataSet();
  if (!Editing()) {
    startingEdit_ = true;
    try {
      ds->Edit();
    } catch (const std::exception& e) {
      startingEdit_ = false;
      editorModified_ = false;
      LoadEditor();
      ReportError(QString::fromUtf8(e.what()));
      return;
    }
    startingEdit_ = false;
  }
  editorModified_ = true;
  if (qobject_cast<QCheckBox*>(editor_)) CommitEditor();
  viewport()->update();
}

void TDBGrid::WriteEditor(Field& field) {
  if (auto* box = qobject_cast<QCheckBox*>(editor_)) {
    field.SetAsBoolean(box->isChecked());
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor_)) {
    field.SetAsString(memo->toPlainText().toStdString());
  } else if (auto* line = qobject_cast<QLineEdit*>(editor_)) {
    field.SetAsString(line->text().toStdString());
  }
}

bool TDBGrid::CommitEditor() {
  if (!editor_ || !editorModified_ || editorField_ == nullptr) return true;
  try {
    WriteEditor(*editorField_);
    editorModified_ = false;
    viewport()->update();
    return true;
  } catch (const std::exception& e) {
    ReportError(QString::fromUtf8(e.what()));
    editor_->setFocus();
    return false;
  }
}

void TDBGrid::StartEditWithText(const QString& text) {
  editorMode_ = true;
  ShowEditor();
  if (!editor_) return;
  // A fresh editor's text is replaced by the first key, as in a grid.
  const bool replace = !editorModified_;
  if (auto* line = qobject_cast<QLineEdit*>(editor_)) {
    if (replace) line->selectAll();
    line->insert(text);  // signals textEdited, which starts the edit
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor_)) {
    if (replace) memo->selectAll();
    memo->insertPlainText(text);
  } else if (auto* box = qobject_cast<QCheckBox*>(editor_)) {
    if (text == QLatin1String(" ")) box->click();
  }
}

// Keys the grid keeps while the editor has the focus: moving between cells
// and rows, Escape and Enter. A memo keeps its arrows and Enter.
bool TDBGrid::EditorKey(QKeyEvent* event) {
  const bool memo = qobject_cast<QPlainTextEdit*>(editor_) != nullptr;
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      if (!HasOption(dgTabs)) return false;
      if (!CommitEditor()) return true;
      MoveColumn(event->key() == Qt::Key_Tab ? 1 : -1, true);
      return true;
    case Qt::Key_Escape: CancelEdits(); return true;
    case Qt::Key_0:
      if (!ctrl) return false;
      ClearSelectedField();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (memo || ctrl) return false;
      if (!CommitEditor()) return true;
      if (!HasOption(dgAlwaysShowEditor)) HideEditor();
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      if (memo) return false;
      keyPressEvent(event);
      return true;
    default: return false;
  }
}

bool TDBGrid::eventFilter(QObject* watched, QEvent* event) {
  if (editor_ && watched == editor_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (EditorKey(key)) return true;
  }
  if (editor_ && watched == editor_ && event->type() == QEvent::ShortcutOverride) {
    // Tab and Escape belong to the grid, not to a window shortcut.
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}
