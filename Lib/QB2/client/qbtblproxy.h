#pragma once
// A table proxy: a table dataset's link to its database, bound by name
// (own name = the table name, owner name = the database name) within a
// session named separately. Closing the proxy closes its dataset. Main
// thread only.
#include <string>

#include "client/qbdblist.h"

class TqbSession;
class TqbDatabase;
class TqbServerEngine;

// What a proxy needs of the dataset that owns it.
class TqbProxyDataSet {
 public:
  virtual ~TqbProxyDataSet() = default;
  // The proxy is closing: the dataset closes.
  virtual void ProxyClosing() = 0;
  // The database was made read-only or exclusive.
  virtual void DatabaseSetReadOnly() = 0;
  virtual void DatabaseSetExclusive() = 0;
  // The dataset's component owner (a form or data module), if any.
  virtual TComponent* ComponentOwner() const { return nullptr; }
};

class TqbTableProxy : public TqbDBListItem {
 public:
  explicit TqbTableProxy(TqbProxyDataSet* dataSet = nullptr);
  ~TqbTableProxy() override;
  std::string ClassName() const override { return "TqbTableProxy"; }

  const std::string& TableName() const { return OwnName(); }
  void SetTableName(const std::string& name) { StoreOwnName(name); }
  std::string DatabaseName() { return GetOwnerName(); }
  void SetDatabaseName(const std::string& name) { SetOwnerName(name); }
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  // Bound by name when first needed.
  TqbSession* Session();
  TqbDatabase* Database();
  TqbServerEngine* Engine() const { return engine_; }
  TqbProxyDataSet* DataSet() const { return dataSet_; }
  bool DatabaseDestroyed = false;

 protected:
  void OpenObject() override;
  void CloseObject() override;
  TqbDBListItem* FindOwnerByName(const std::string& name) override;
  [[noreturn]] void RaiseMustBeClosed() override;
  [[noreturn]] void RaiseMustBeOpen() override;

 private:
  TqbProxyDataSet* dataSet_;          // owns us
  TqbSession* session_ = nullptr;     // not owned; looked up by sessionName_
  std::string sessionName_;
  TqbServerEngine* engine_ = nullptr;  // the session's, taken at open
  bool closing_ = false;               // guards CloseObject against re-entry
};
