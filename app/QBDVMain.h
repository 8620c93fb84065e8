#pragma once
// The table view: the content of one tab. A top row with the table's path
// (or, during maintenance, a status and a progress bar), a grid over the
// table dataset TblView, a navigator, and a second read-only dataset TblDub
// over the same table that the duplication commands keep one record behind
// the record being edited. Glyphs stand in the cells of field kinds without
// a text form while eye candy is on.
//
// Owns both datasets and every control; its destruction closes TblView
// (discarding unposted edits) and then TblDub. The datasets name the session
// "QBSSSingle", which must outlive the view. Main thread only.
#include <QPixmap>

#include <array>
#include <memory>

#include "RowlTableView.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class TDBGrid;
class TDBNavigator;
class TGridPositioner;
class TqbTable;

namespace dataset {
class DataSet;
class Field;
}  // namespace dataset

class TFrmQBDVMain : public TRowlTableView {
  Q_OBJECT
 public:
  static constexpr int kGlyphCount = 20;

  explicit TFrmQBDVMain(QWidget* parent = nullptr);
  ~TFrmQBDVMain() override;

  // --- TRowlTableView
  void SetTablePath(const QString& path) override { tablePath_ = path; }
  QString TablePath() const override { return tablePath_; }
  void SetViewTable(const QString& databaseName, const QString& tableName) override;
  void SetViewReadOnly(bool readOnly) override;
  void OpenView() override;
  bool ViewActive() const override;
  void MakeAutoIncFieldsReadOnly() override;
  void OpenDub(const QString& databaseName, const QString& tableName) override;
  void SetFilePath(const QString& fullFileName) override;
  void SetNavBarVisible(bool visible) override;
  void SetConfirmDeletion(bool confirm) override;
  void SetPersistantEdit(bool persistent) override;
  void SetGridFont(const QFont& font, const QColor& color) override;
  void RefreshView() override;
  bool HasChanges() const override;
  void Post() override;
  void Cancel() override;
  qint64 RecordCount() const override;
  void FillIndexMenu(QMenu* menu) override;
  void FillFieldsMenu(QMenu* menu) override;
  bool CommandEnabled(TTableCommand command) const override;
  void Execute(TTableCommand command) override;

  // The grid takes the grid font, the deletion confirmation and the
  // always-show-editor option from the shared options.
  void ApplyGridOptions();

  // --- index and field selection
  // Sets the index field list on both datasets ("" = natural order).
  void SelectIndexFields(const QString& fields);
  void SetIndexOnActiveField();
  void UpdateColumnTitles();
  void SetFieldVisible(const QString& fieldName, bool visible);
  void ShowAllFields();
  void InvertVisibleFields();

  // --- duplication from the prior record
  void DuplicateField();
  void DuplicateRecord();

  // The glyph index (0 to 19) a cell of Field shows, or -1 for its text.
  static int GlyphIndex(const dataset::Field& field);
  const QPixmap& Glyph(int index) const { return imageList1_.at(index); }

  TqbTable& TblView() const { return *tblView_; }
  TqbTable& TblDub() const { return *tblDub_; }
  TDBGrid* DBGridTable() const { return grid_; }
  TDBNavigator* DBNavigatorTable() const { return navigator_; }
  QWidget* PanelTop() const { return panelTop_; }
  QLineEdit* EditFilePath() const { return editFilePath_; }
  QLabel* LabelFilePath() const { return labelFilePath_; }
  QLabel* LabelStatus() const { return labelStatus_; }
  QProgressBar* ProgressBar() const { return progressBar_; }

 private:
  void DrawGlyph(QPainter& painter, const QRect& rect, dataset::Field& field, bool focused);
  void RepositionDub();
  void FollowAppend();
  void Emit() { emit CommandStateChanged(); }

  QString tablePath_;
  std::unique_ptr<TqbTable> tblView_;
  std::unique_ptr<TqbTable> tblDub_;
  std::unique_ptr<TGridPositioner> positioner_;
  QWidget* panelTop_ = nullptr;
  QLabel* labelFilePath_ = nullptr;
  QLineEdit* editFilePath_ = nullptr;
  QLabel* labelStatus_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  TDBGrid* grid_ = nullptr;
  TDBNavigator* navigator_ = nullptr;
  std::array<QPixmap, kGlyphCount> imageList1_;
};
