#pragma once
// What the main window needs from the view in one of its tabs. The table
// view implements it: the main window opens it, applies the options to it,
// asks it for unsaved changes and hands it the table commands, and knows
// nothing else of grids or datasets.
#include <QWidget>

class QColor;
class QFont;
class QMenu;

// The commands of the main window that act on the active tab's table.
enum class TTableCommand {
  IndexOnActiveField,
  DuplicateField,
  DuplicateRecord,
  Empty,
  Pack,
  Reindex,
  Export,
  Import,
  ShowAllFields,
  InvertVisibleFields,
};

class TRowlTableView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // Destruction closes both datasets, discarding unposted edits.
  ~TRowlTableView() override = default;

  // The path exactly as the user gave it; the wizards show it.
  virtual void SetTablePath(const QString& path) = 0;
  virtual QString TablePath() const = 0;

  // The grid's dataset: database (alias) and table name, read-only flag,
  // open (raises on failure) and whether it is open.
  virtual void SetViewTable(const QString& databaseName, const QString& tableName) = 0;
  virtual void SetViewReadOnly(bool readOnly) = 0;
  virtual void OpenView() = 0;
  virtual bool ViewActive() const = 0;
  virtual void MakeAutoIncFieldsReadOnly() = 0;
  // The second, read-only dataset over the same table; raises on failure.
  virtual void OpenDub(const QString& databaseName, const QString& tableName) = 0;
  // The full file name shown in the view's path box and its hint.
  virtual void SetFilePath(const QString& fullFileName) = 0;

  // The options the main window changes in every open view.
  virtual void SetNavBarVisible(bool visible) = 0;
  virtual void SetConfirmDeletion(bool confirm) = 0;
  virtual void SetPersistantEdit(bool persistent) = 0;
  virtual void SetGridFont(const QFont& font, const QColor& color) = 0;
  // Re-reads the grid's records, so that it redraws (glyphs follow EyeCandy).
  virtual void RefreshView() = 0;

  // True while the grid's dataset is in the edit or insert state.
  virtual bool HasChanges() const = 0;
  virtual void Post() = 0;  // raises when the record cannot be posted
  virtual void Cancel() = 0;

  virtual qint64 RecordCount() const = 0;
  // Adds one item per index / per field to Menu; the main window has
  // removed the previous ones.
  virtual void FillIndexMenu(QMenu* menu) = 0;
  virtual void FillFieldsMenu(QMenu* menu) = 0;

  virtual bool CommandEnabled(TTableCommand command) const = 0;
  virtual void Execute(TTableCommand command) = 0;

 signals:
  // The answers of CommandEnabled may have changed.
  void CommandStateChanged();
};
