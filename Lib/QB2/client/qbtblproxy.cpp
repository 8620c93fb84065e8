#include "client/qbtblproxy.h"

#include "base/qbconst.h"
#include "base/qbdbbase.h"
#include "base/qbllcomp.h"
#include "client/qbdatabase.h"
#include "client/qbdbglobal.h"
#include "client/qbsession.h"

TqbTableProxy::TqbTableProxy(TqbProxyDataSet* dataSet)
    : TqbDBListItem(nullptr, 4, "TableName", false), dataSet_(dataSet) {
  if (TqbSession* s = DefaultSession()) sessionName_ = s->SessionName();
}

TqbTableProxy::~TqbTableProxy() {
  // The dataset is being destroyed too: it is not told again.
  dataSet_ = nullptr;
  DestroyItem();
}

void TqbTableProxy::RaiseMustBeClosed() { RaiseComponentError(this, qbdsTableMustBeClosed); }
void TqbTableProxy::RaiseMustBeOpen() { RaiseComponentError(this, qbdsTableMustBeOpen); }

// Looked up by name each time, so that a session that went away is never
// reached through a stale reference.
TqbSession* TqbTableProxy::Session() { return sessionName_.empty() ? DefaultSession() : FindSession(sessionName_); }

TqbDatabase* TqbTableProxy::Database() { return dynamic_cast<TqbDatabase*>(OwnerItem()); }

void TqbTableProxy::SetSessionName(const std::string& name) {
  SetActive(false);
  if (QBSameTextNoCase(name, sessionName_)) return;
  TqbSession* s = FindSession(name);
  sessionName_ = s != nullptr ? s->SessionName() : name;
  // A database of another session is no longer ours.
  if (auto* db = dynamic_cast<TqbDatabase*>(BoundOwner()); db != nullptr && db->Session() != s) {
    const std::string dbName = db->DatabaseName();
    UnbindOwner();
    SetOwnerName(dbName);
  }
}

TqbDBListItem* TqbTableProxy::FindOwnerByName(const std::string& name) {
  TqbSession* s = Session();
  if (s == nullptr) return nullptr;
  try {
    return FindDatabase(s, name, /*createIfAlias=*/true);
  } catch (...) {
    return nullptr;
  }
}

void TqbTableProxy::OpenObject() {
  TqbDatabase* db = Database();
  engine_ = db != nullptr ? db->Engine() : nullptr;
}

void TqbTableProxy::CloseObject() {
  if (closing_) return;
  closing_ = true;
  try {
    if (dataSet_ != nullptr) dataSet_->ProxyClosing();
  } catch (...) {
    closing_ = false;
    throw;
  }
  engine_ = nullptr;
  NotifyDependents(qbopClosing);
  closing_ = false;
}
