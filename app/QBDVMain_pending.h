#pragma once
// The entry points of the maintenance commands and the exchange wizards,
// which live in units of their own. Until those units are part of the
// build, their declarations stand here (and QBDVMain_pending.cpp holds weak
// stand-ins); once they are, their own headers are used.
#if __has_include("QBDVMaint.h")
#include "QBDVMaint.h"
#else
class QLabel;
class QLineEdit;
class QProgressBar;
class QWidget;
class TqbTable;
struct TRowlMaintTarget {
  TqbTable& View;
  TqbTable& Dub;
  QWidget* PanelTop;
  QLabel* LabelFilePath;
  QLineEdit* EditFilePath;
  QLabel* LabelStatus;
  QProgressBar* ProgressBar;
  QWidget* Window;
};
void ExecuteEmpty(TRowlMaintTarget& target);
void ExecutePack(TRowlMaintTarget& target);
void ExecuteReindex(TRowlMaintTarget& target);
#endif

#if __has_include("QBXExport.h")
#include "QBXExport.h"
#else
class QString;
class QWidget;
class TqbTable;
void ExecuteExportWizard(QWidget* parent, TqbTable& viewTable, const QString& tablePath);
#endif

#if __has_include("QBXImport.h")
#include "QBXImport.h"
#else
class QString;
class QWidget;
class TqbTable;
void ExecuteImportWizard(QWidget* parent, TqbTable& viewTable, const QString& tablePath);
#endif
