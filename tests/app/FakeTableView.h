/*
 * FakeTableView keeps most values the main window hands it in public fields, counts refreshes,
 * posts, cancels and destructions, and lists every executed command, so a test can read back what
 * was asked of it. OpenView throws unless the path passes the name checks, so for a "readonly"
 * path the read-only flag has to be set before OpenView is called. FakeDataAccess holds a session
 * flag and an alias map sorted by name, and builds a new FakeTableView with the given parent on
 * every CreateTableView call.
 */
#pragma once
// A stand-in table view and data module for the main window's tests: it
// "opens" any path, except paths whose file name says otherwise:
//   "broken"   : cannot be opened at all
//   "readonly" : opens only read-only
// and records what the main window asks of it.
#include "RowlDataAccess.h"
#include "RowlTableView.h"

#include <QColor>
#include <QFont>
#include <QMap>
#include <QMenu>

#include <stdexcept>

class FakeTableView : public TRowlTableView {
 public:
  using TRowlTableView::TRowlTableView;
  // Static, so the count covers every instance in the process and nothing here resets it; a test
  // reads how much it changes across a step.
  ~FakeTableView() override { ++destroyed; }

  void SetTablePath(const QString& path) override { tablePath = path; }
  QString TablePath() const override { return tablePath; }
  void SetViewTable(const QString& database, const QString& table) override {
    databaseName = database;
    tableName = table;
  }
  void SetViewReadOnly(bool value) override { readOnly = value; }
  void OpenView() override {
    // A "readonly" path opens only after SetViewReadOnly(true); with the flag false it throws just
    // like a "broken" one, and active stays false.
    if (tablePath.contains(QLatin1String("broken")) || (tablePath.contains(QLatin1String("readonly")) && !readOnly))
      throw std::runtime_error("cannot open");
    active = true;
  }
  bool ViewActive() const override { return active; }
  void MakeAutoIncFieldsReadOnly() override {}
  void OpenDub(const QString&, const QString& table) override { dubTableName = table; }
  void SetFilePath(const QString& path) override { filePath = path; }
  void SetNavBarVisible(bool visible) override { navBar = visible; }
  void SetConfirmDeletion(bool value) override { confirmDeletion = value; }
  void SetPersistantEdit(bool value) override { persistantEdit = value; }
  void SetGridFont(const QFont& value, const QColor& textColor) override {
    font = value;
    color = textColor;
  }
  void RefreshView() override { ++refreshed; }
  bool HasChanges() const override { return changes; }
  void Post() override {
    // With postFails set, Post throws before clearing changes, so the record keeps its changes and
    // posted is not counted.
    if (postFails) throw std::runtime_error("Key violation");
    changes = false;
    ++posted;
  }
  void Cancel() override {
    changes = false;
    ++cancelled;
  }
  qint64 RecordCount() const override { return records; }
  // One fixed entry each, enough for a test to see that the menu was filled.
  void FillIndexMenu(QMenu* menu) override { menu->addAction(QStringLiteral("ByName")); }
  void FillFieldsMenu(QMenu* menu) override { menu->addAction(QStringLiteral("Name")); }
  bool CommandEnabled(TTableCommand) const override { return true; }
  void Execute(TTableCommand command) override { executed.append(command); }

  static inline int destroyed = 0;
  QString tablePath, databaseName, tableName, dubTableName, filePath;
  bool readOnly = false, active = false, navBar = true, confirmDeletion = true, persistantEdit = false;
  bool changes = false, postFails = false;
  int refreshed = 0, posted = 0, cancelled = 0;
  qint64 records = 0;
  QFont font;
  QColor color;
  QList<TTableCommand> executed;
};

class FakeDataAccess : public TRowlDataAccess {
 public:
  bool SessionActive() const override { return sessionActive; }
  void ActivateSession() override { sessionActive = true; }
  // QMap keeps its keys sorted, so the names come back in that order.
  QStringList ListAliasNames() override { return aliases.keys(); }
  QString AliasPath(const QString& alias) override { return aliases.value(alias); }
  void AddFolderAlias(const QString& alias, const QString& folder) override {
    // A second alias with the same name throws and leaves the first folder in place.
    if (aliases.contains(alias)) throw std::runtime_error("alias exists");
    aliases.insert(alias, folder);
  }
  void CloseDefaultSession() override { sessionActive = false; }
  TRowlTableView* CreateTableView(QWidget* parent) override { return new FakeTableView(parent); }

  bool sessionActive = false;
  QMap<QString, QString> aliases;
};
