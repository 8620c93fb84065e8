/*
 * Builds and runs the table view of one tab. The constructor gives both datasets the same session,
 * hooks TblView's dataset events so TblDub is placed before edits and CommandStateChanged is
 * emitted after changes, lays out the top row, grid and navigator, loads the glyph pictures and
 * attaches a positioner to the grid. Most interface methods forward to TblView or the grid.
 * Execute dispatches commands, handing the maintenance routines both datasets and the top row
 * controls, and emits only while the view still exists.
 */
#include "QBDVMain.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <exception>

#include "DBGrid.h"
#include "DBNavigator.h"
#include "QBDVMain_position.h"
#include "QBDVMaint.h"
#include "QBXExport.h"
#include "QBXImport.h"
#include "RowlGlobal.h"
#include "client/qbtable.h"

using dataset::DataSetState;
using dataset::Field;
using dataset::FieldType;

// Outside any namespace, as the resource system requires: the glyphs are
// compiled into this static library, whose object the linker would
// otherwise drop.
static void InitGlyphResources() { Q_INIT_RESOURCE(glyphs); }

namespace {

constexpr char kSessionName[] = "QBSSSingle";
// Fixed pixel height of the top row, which holds either the path or the status and progress bar.
constexpr int kPanelTopHeight = 23;

}  // namespace

TFrmQBDVMain::TFrmQBDVMain(QWidget* parent) : TRowlTableView(parent) {
  setObjectName(QStringLiteral("FrmQBDVMain"));
  tblView_ = std::make_unique<TqbTable>();
  tblView_->SetName("TblView");
  tblView_->SetSessionName(kSessionName);
  tblDub_ = std::make_unique<TqbTable>();
  tblDub_->SetName("TblDub");
  tblDub_->SetSessionName(kSessionName);
  // TblDub is only read from: the duplication commands copy values out of it.
  tblDub_->SetReadOnly(true);
  // TblDub rests on the record above the one being edited or inserted.
  tblView_->BeforeEdit = [this](dataset::DataSet&) { RepositionDub(); };
  tblView_->BeforeInsert = [this](dataset::DataSet&) { RepositionDub(); };
  // After an insert, FollowAppend moves TblDub to the last record when the new row was appended at
  // the end.
  tblView_->AfterInsert = [this](dataset::DataSet&) { FollowAppend(); };
  // Posting, deleting and opening can change which commands apply, so each one emits
  // CommandStateChanged.
  tblView_->AfterPost = [this](dataset::DataSet&) { Emit(); };
  tblView_->AfterDelete = [this](dataset::DataSet&) { Emit(); };
  tblView_->AfterOpen = [this](dataset::DataSet&) { Emit(); };

  panelTop_ = new QWidget(this);
  panelTop_->setObjectName(QStringLiteral("PanelTop"));
  panelTop_->setFixedHeight(kPanelTopHeight);
  auto* top = new QHBoxLayout(panelTop_);
  top->setContentsMargins(2, 0, 2, 0);
  labelFilePath_ = new QLabel(QStringLiteral("Filepath"), panelTop_);
  labelFilePath_->setObjectName(QStringLiteral("LabelFilePath"));
  editFilePath_ = new QLineEdit(panelTop_);
  editFilePath_->setObjectName(QStringLiteral("EditFilePath"));
  editFilePath_->setReadOnly(true);
  labelStatus_ = new QLabel(QStringLiteral("Status"), panelTop_);
  labelStatus_->setObjectName(QStringLiteral("LabelStatus"));
  progressBar_ = new QProgressBar(panelTop_);
  progressBar_->setObjectName(QStringLiteral("ProgressBar"));
  progressBar_->setRange(0, 100);
  // Status and progress stay hidden until maintenance shows them in place of the path.
  labelStatus_->hide();
  progressBar_->hide();
  top->addWidget(labelFilePath_);
  // Stretch factor 1 gives the path edit and the progress bar the spare width of the row.
  top->addWidget(editFilePath_, 1);
  top->addWidget(labelStatus_);
  top->addWidget(progressBar_, 1);

  grid_ = new TDBGrid(this);
  grid_->setObjectName(QStringLiteral("DBGridTable"));
  // The grid calls this for each data cell it paints; DrawGlyph may paint a picture over the cell.
  grid_->OnDrawDataCell = [this](QPainter& painter, const QRect& rect, Field& field, bool focused) {
    DrawGlyph(painter, rect, field, focused);
  };
  navigator_ = new TDBNavigator(this);
  navigator_->setObjectName(QStringLiteral("DBNavigatorTable"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(panelTop_);
  layout->addWidget(grid_, 1);
  layout->addWidget(navigator_);

  // The resources must be registered before the pixmaps load; otherwise the ":/glyphs" paths find
  // nothing and the pixmaps stay null.
  InitGlyphResources();
  // Names are two-digit and zero-padded: index 3 loads ":/glyphs/03.png", index 13 loads "13.png".
  for (int i = 0; i < kGlyphCount; ++i)
    imageList1_[i] = QPixmap(QStringLiteral(":/glyphs/%1.png").arg(i, 2, 10, QLatin1Char('0')));

  // Lets the grid turn a scroll fraction into a record of TblView and a record back into a
  // fraction.
  positioner_ = std::make_unique<TqbTablePositioner>(*tblView_);
  grid_->SetPositioner(positioner_.get());
  grid_->SetDataSet(tblView_.get());
  navigator_->SetDataSet(tblView_.get());
  ApplyGridOptions();
}

TFrmQBDVMain::~TFrmQBDVMain() {
  // Unposted edits are discarded by the close; a failing close must not
  // stop the other one or escape the destructor.
  try {
    if (tblView_->Active()) tblView_->Close();
  } catch (const std::exception&) {
  }
  try {
    if (tblDub_->Active()) tblDub_->Close();
  } catch (const std::exception&) {
  }
  // The datasets are deleted with the members after this body, but the child widgets only later by
  // the base class, so the grid and navigator must drop their pointers first.
  grid_->SetPositioner(nullptr);
  grid_->SetDataSet(nullptr);
  navigator_->SetDataSet(nullptr);
}

void TFrmQBDVMain::ApplyGridOptions() {
  SetGridFont(GridFont.ToFont(), GridFont.ToColor());
  SetConfirmDeletion(Options.ConfirmDeletion);
  SetPersistantEdit(Options.PersistantEdit);
}

void TFrmQBDVMain::SetViewTable(const QString& databaseName, const QString& tableName) {
  tblView_->SetDatabaseName(databaseName.toStdString());
  tblView_->SetTableName(tableName.toStdString());
}

void TFrmQBDVMain::SetViewReadOnly(bool readOnly) { tblView_->SetReadOnly(readOnly); }

void TFrmQBDVMain::OpenView() { tblView_->Open(); }

bool TFrmQBDVMain::ViewActive() const { return tblView_->Active(); }

void TFrmQBDVMain::MakeAutoIncFieldsReadOnly() {
  for (int i = 0; i < tblView_->FieldCount(); ++i) {
    Field& field = tblView_->Fields(i);
    // Only AutoInc fields are marked; every other field keeps its read-only flag unchanged.
    if (field.DataType() == FieldType::AutoInc) field.ReadOnly = true;
  }
}

void TFrmQBDVMain::OpenDub(const QString& databaseName, const QString& tableName) {
  tblDub_->SetDatabaseName(databaseName.toStdString());
  tblDub_->SetTableName(tableName.toStdString());
  tblDub_->Open();
  // The duplication commands depend on TblDub being active, so their state may have changed.
  Emit();
}

void TFrmQBDVMain::SetFilePath(const QString& fullFileName) {
  editFilePath_->setText(fullFileName);
  editFilePath_->setToolTip(fullFileName);
  // Shows the start of a long path rather than its end; the whole path is in the tooltip.
  editFilePath_->setCursorPosition(0);
}

void TFrmQBDVMain::SetNavBarVisible(bool visible) { navigator_->setVisible(visible); }

void TFrmQBDVMain::SetConfirmDeletion(bool confirm) {
  grid_->SetOption(TDBGrid::dgConfirmDelete, confirm);
  navigator_->ConfirmDelete = confirm;
}

void TFrmQBDVMain::SetPersistantEdit(bool persistent) { grid_->SetOption(TDBGrid::dgAlwaysShowEditor, persistent); }

void TFrmQBDVMain::SetGridFont(const QFont& font, const QColor& color) {
  grid_->setFont(font);
  grid_->SetTextColor(color);
}

void TFrmQBDVMain::RefreshView() { grid_->viewport()->update(); }

bool TFrmQBDVMain::HasChanges() const {
  const DataSetState state = tblView_->State();
  // Only an edit or insert in progress counts; every other state has nothing to post or cancel.
  return state == DataSetState::Edit || state == DataSetState::Insert;
}

void TFrmQBDVMain::Post() {
  // The in-place editor's text goes into the field first; if it cannot be stored, the throw keeps
  // the post from writing the old value.
  if (!grid_->CommitEditor()) throw dataset::DataSetError("The edited value cannot be stored");
  tblView_->Post();
}

void TFrmQBDVMain::Cancel() { tblView_->Cancel(); }

qint64 TFrmQBDVMain::RecordCount() const { return tblView_->Active() ? tblView_->RecordCount() : 0; }

bool TFrmQBDVMain::CommandEnabled(TTableCommand command) const {
  // A running empty, pack or reindex owns both datasets until it ends.
  if (MaintenanceRunning(this) || !tblView_->Active()) return false;
  switch (command) {
    case TTableCommand::DuplicateField:
    // Duplication needs TblDub open as the source and TblView modifiable as the target.
    case TTableCommand::DuplicateRecord: return tblDub_->Active() && tblView_->CanModify();
    default: return true;
  }
}

void TFrmQBDVMain::Execute(TTableCommand command) {
  // The maintenance routines get both datasets and the top row controls to show status and
  // progress there.
  TRowlMaintTarget target{*tblView_,    *tblDub_,     panelTop_, labelFilePath_,
                          editFilePath_, labelStatus_, progressBar_, this};
  // A tab may be closed while a rebuild runs in the event loop: then this
  // view is gone when the command returns.
  QPointer<TFrmQBDVMain> alive(this);
  switch (command) {
    case TTableCommand::IndexOnActiveField: SetIndexOnActiveField(); break;
    case TTableCommand::DuplicateField: DuplicateField(); break;
    case TTableCommand::DuplicateRecord: DuplicateRecord(); break;
    case TTableCommand::Empty: ExecuteEmpty(target); break;
    case TTableCommand::Pack: ExecutePack(target); break;
    case TTableCommand::Reindex: ExecuteReindex(target); break;
    case TTableCommand::Export: ExecuteExportWizard(window(), *tblView_, tablePath_); break;
    case TTableCommand::Import: ExecuteImportWizard(window(), *tblView_, tablePath_); break;
    case TTableCommand::ShowAllFields: ShowAllFields(); break;
    case TTableCommand::InvertVisibleFields: InvertVisibleFields(); break;
  }
  // Emitting from a view that was destroyed during the command would touch freed memory.
  if (alive) Emit();
}

// --- glyphs

int TFrmQBDVMain::GlyphIndex(const Field& field) {
  int index = -1;
  switch (field.DataType()) {
    case FieldType::Unknown: index = 0; break;
    case FieldType::Boolean: index = field.AsBoolean() ? 2 : 1; break;
    case FieldType::Blob:
    case FieldType::ParadoxOle:
    case FieldType::DBaseOle:
    case FieldType::TypedBinary: index = 3; break;
    case FieldType::Memo: index = 4; break;
    case FieldType::Graphic: index = 5; break;
    case FieldType::FmtMemo: index = 6; break;
    default: return -1;
  }
  // A null Boolean reads as false: the null false picture.
  if (field.IsNull()) index += 10;
  return index;
}

void TFrmQBDVMain::DrawGlyph(QPainter& painter, const QRect& rect, Field& field, bool focused) {
  // A focused cell keeps its text and editor.
  if (!Options.EyeCandy || focused) return;
  const int index = GlyphIndex(field);
  if (index < 0) return;
  // Covers the cell's text with the painter's current brush before the picture is drawn.
  painter.fillRect(rect, painter.brush());
  // The midpoint less 8: a cell spanning 0 to 99 puts the picture's left edge at 0 + 49 - 8 = 41.
  const int x = rect.left() + (rect.right() - rect.left()) / 2 - 8;
  const int y = rect.top() + (rect.bottom() - rect.top()) / 2 - 8;
  painter.drawPixmap(x, y, imageList1_[index]);
}
