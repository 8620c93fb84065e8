#pragma once
// What the main window needs from the data module: the session its tables
// are reached through, and the views that show them.
#include <QString>
#include <QStringList>

class QWidget;
class TRowlTableView;

class TRowlDataAccess {
 public:
  virtual ~TRowlDataAccess() = default;

  virtual bool SessionActive() const = 0;
  virtual void ActivateSession() = 0;
  virtual QStringList ListAliasNames() = 0;
  // The alias's folder, with its trailing slash.
  virtual QString AliasPath(const QString& alias) = 0;
  // Raises when the alias exists already.
  virtual void AddFolderAlias(const QString& alias, const QString& folder) = 0;
  // Closes the default session and its client as the main window ends.
  virtual void CloseDefaultSession() = 0;

  // A new table view with Parent as its parent; raises on failure.
  virtual TRowlTableView* CreateTableView(QWidget* parent) = 0;
};
