#pragma once
// The table maintenance commands of a table view. Each closes both datasets
// first. Empty has the engine put an empty table in the table's place at
// once; Pack and Reindex run the engine's rebuild and follow it from a
// timer, so the window keeps painting, moving and answering until the
// rebuild ends, and Cancel stops it with the table as it was. During each
// command the view's top row shows "Status" and the progress bar instead of
// the path. Main thread only.
//
// Each command asks its question, runs, reports a failure by raising it (the
// application's handler shows it) and leaves both datasets open again as
// before; a dataset that cannot be reopened raises instead and stays closed.
class QLabel;
class QLineEdit;
class QProgressBar;
class QWidget;
class TqbTable;

// What a command works on; everything belongs to the view (none is owned).
struct TRowlMaintTarget {
  TqbTable& View;  // the grid's dataset
  TqbTable& Dub;   // the second, read-only dataset on the same table
  QWidget* PanelTop;
  QLabel* LabelFilePath;
  QLineEdit* EditFilePath;
  QLabel* LabelStatus;
  QProgressBar* ProgressBar;
  QWidget* Window;  // the view (or a widget inside it)
};

void ExecuteEmpty(TRowlMaintTarget& target);
void ExecutePack(TRowlMaintTarget& target);
void ExecuteReindex(TRowlMaintTarget& target);

// True while a maintenance command runs on the view holding `window`; the
// view answers its table commands as disabled meanwhile. The view's
// CommandStateChanged is emitted when a command starts and when it ends.
bool MaintenanceRunning(const QWidget* window);
