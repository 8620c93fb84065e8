#pragma once
// The export wizard: writes the records of a table to a delimited text file
// through four pages (file, format, fields, summary). It reads the table
// through a dataset of its own, so the view's grid keeps its place.
//
// Main thread only. The form owns its widgets, its dataset and its TExpImp.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ExpImpComp.h"
#include "QBXWizard.h"
#include "client/qbtable.h"

class QFileDialog;

class TFrmQBXExport : public TFrmQBXWizard {
  Q_OBJECT
 public:
  explicit TFrmQBXExport(QWidget* parent = nullptr);
  ~TFrmQBXExport() override;

  // Binds ExportTable to the view's table and opens it; false when it does
  // not open. Then fills the caption, the file name and the field lists.
  bool OpenFor(TqbTable& viewTable, const QString& tablePath);

  // Writes the file (see the page texts). On success the wizard closes with
  // OK after telling the count; a failure or Cancel leaves the file as it
  // was before (a new file is removed) and raises, the wizard staying open.
  void Execute() override;

  qint64 Count() const { return counter_; }

  // What to do with a value the chosen code page cannot hold.
  enum class TUnheldChoice { Utf8, Replace, Cancel };
  // Asked, with a message naming the first such value's record and field,
  // before the file is written: write it in UTF-8 instead, write the
  // characters as "?", or write nothing. By default a question box.
  std::function<TUnheldChoice(const QString& message)> AskUnheld;

  TqbTable ExportTable;
  TExpImp ExpImp;
  QLabel* LabelExportFile = nullptr;
  QLineEdit* EditExportFile = nullptr;
  QPushButton* BitBtnExportFile = nullptr;
  // "label=field name", one per offered field.
  QStringList LabelMap;

 protected:
  bool PageExitAllowed(int page) override;
  QLabel* PageLabel(int page) const override;
  void FillSummary() override;

 private:
  void Browse();
  void WriteRecord(TStringList& fields, bool& stop);

  std::vector<dataset::Field*> exportFields_;  // by column; null for "(none)"
  QStringList exportFieldNames_;
  bool header_ = false;
  bool utf8_ = false;
  bool replaceUnheld_ = false;
  qint64 counter_ = 0;
};

// The main window's Export command on a view: opens the wizard on the
// view's table, or tells that the table could not be opened.
void ExecuteExportWizard(QWidget* parent, TqbTable& viewTable, const QString& tablePath);
