#pragma once
// The import wizard: appends the records of a delimited text file to a
// table, optionally after deleting its records, all in one transaction:
// either the whole file goes in or the table stays exactly as it was. The
// file's columns map by position to the fields of the right list, where
// "(Reserved)" entries stand for columns that are skipped.
//
// Main thread only. The form owns its widgets, its dataset and its TExpImp.
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "ExpImpComp.h"
#include "QBXWizard.h"
#include "client/qbtable.h"

class TFrmQBXImport : public TFrmQBXWizard {
  Q_OBJECT
 public:
  explicit TFrmQBXImport(QWidget* parent = nullptr);
  ~TFrmQBXImport() override;

  // Binds ImportTable to the view's table and opens it; false when it does
  // not open. Then fills the caption, the file name and the field list.
  bool OpenFor(TqbTable& viewTable, const QString& tablePath);

  // Sets the file and preselects UTF-8 when the file reads as UTF-8.
  void SetImportFile(const QString& path);

  // Imports (see the page texts). On success the wizard closes with OK
  // after telling the count; on a failure the table is rolled back and the
  // error raised with the line, column and field where it happened; after
  // Cancel it is rolled back and nothing is raised. The wizard then stays
  // open.
  void Execute() override;

  // Appends a "(Reserved)" entry to the right list.
  void AddReservedField();

  qint64 Count() const { return counter_; }

  TqbTable ImportTable;
  TExpImp ExpImp;
  QLabel* LabelImportOverWrite = nullptr;
  QCheckBox* CheckBoxImportOverWrite = nullptr;
  QLabel* LabelImportFile = nullptr;
  QLineEdit* EditImportFile = nullptr;
  QPushButton* BitBtnImportFile = nullptr;
  QCheckBox* CheckBoxReplaceUnheld = nullptr;
  QPushButton* BitBtnFieldsAddReservedField = nullptr;
  // "label=field name", one per offered field.
  QStringList LabelMap;

 protected:
  bool PageExitAllowed(int page) override;
  QLabel* PageLabel(int page) const override;
  void FillSummary() override;

 private:
  void Browse();
  void DropReservedFromLeft();
  void ReadRecord(TExpImp& sender, TStringList& fields, bool& stop);
  // Sets one field from its column's text; raises with where it failed.
  void SetField(dataset::Field& field, std::string text, std::int64_t line, int column);

  std::vector<dataset::Field*> importFields_;  // by column; null for "(none)"
  bool namesLineSeen_ = false;
  bool firstRecord_ = true;
  bool utf8_ = false;
  bool replaceUnheld_ = false;
  qint64 counter_ = 0;
  std::string utf8Text_;  // scratch
};

// The main window's Import command on a view: closes the view's dataset,
// opens the wizard on its table, and reopens the view on its index after,
// whatever happened.
void ExecuteImportWizard(QWidget* parent, TqbTable& viewTable, const QString& tablePath);
