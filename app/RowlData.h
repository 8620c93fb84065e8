#pragma once
// The data module: the one engine, client and session through which the
// program reaches every table, and the factory of the table views.
//
// It owns the in-process engine QBSESingle, the client QBCSingle on it and
// the session QBSSSingle of that client. Creation activates the client and
// then the session (whose opening connects the client and starts the
// engine); destruction deactivates them in the reverse order and then frees
// the engine. The table views' datasets name the session "QBSSSingle" and
// must be closed before the data module goes. Main thread only.
#include <memory>

#include "RowlDataAccess.h"

class TqbClient;
class TqbServerEngine;
class TqbSession;

class TDMQBVData : public TRowlDataAccess {
 public:
  TDMQBVData();
  ~TDMQBVData() override;
  TDMQBVData(const TDMQBVData&) = delete;
  TDMQBVData& operator=(const TDMQBVData&) = delete;

  TqbServerEngine& QBSESingle() const { return *engine_; }
  TqbClient& QBCSingle() const { return *client_; }
  TqbSession& QBSSSingle() const { return *session_; }

  bool SessionActive() const override;
  void ActivateSession() override;
  QStringList ListAliasNames() override;
  QString AliasPath(const QString& alias) override;
  void AddFolderAlias(const QString& alias, const QString& folder) override;
  void CloseDefaultSession() override;
  TRowlTableView* CreateTableView(QWidget* parent) override;

 private:
  // Destroyed in the reverse order: session, client, engine.
  std::unique_ptr<TqbServerEngine> engine_;
  std::unique_ptr<TqbClient> client_;
  std::unique_ptr<TqbSession> session_;
};
