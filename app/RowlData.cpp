/*
 * Builds and tears down the in-process engine, client and session that every table goes through,
 * and passes the alias and view requests of TRowlDataAccess on to that session. The constructor
 * links the client to the engine and gives the client and the session one shared client name
 * before opening them. The destructor closes them in reverse order and then frees them in reverse
 * order.
 */
#include "RowlData.h"

#include <QFile>

#include <exception>

#include "QBDVMain.h"
#include "RowlGlobal.h"
#include "client/qbclient.h"
#include "client/qbdbglobal.h"
#include "client/qbsession.h"
#include "engine/qbsreng.h"

namespace {

constexpr char kClientName[] = "QBSESingle";
constexpr char kSessionName[] = "QBSSSingle";

}  // namespace

TDMQBVData::TDMQBVData() {
  engine_ = std::make_unique<TqbServerEngine>();
  engine_->Name = "QBSESingle";
  engine_->SetNoAutoSaveCfg(true);
  // Sets the engine's configuration folder to EngineFolder, the folder DeleteEngineFiles later
  // clears.
  engine_->ConfigDir = QFile::encodeName(EngineFolder()).toStdString();
  client_ = std::make_unique<TqbClient>();
  client_->Name = "QBCSingle";
  client_->SetClientName(kClientName);
  client_->SetServerEngine(engine_.get());
  session_ = std::make_unique<TqbSession>();
  session_->Name = kSessionName;
  session_->SetClientName(kClientName);
  session_->SetSessionName(kSessionName);
  // The client is opened before the session that names it.
  client_->Open();
  session_->Open();
}

TDMQBVData::~TDMQBVData() {
  // Closing must not throw out of a destructor; the engine's own
  // destruction closes whatever is left.
  try {
    // Each close has its own try block, so a failing session close still lets the client close.
    session_->Close();
  } catch (const std::exception&) {
  }
  try {
    client_->Close();
  } catch (const std::exception&) {
  }
  // The explicit resets free the session, then the client, then the engine.
  session_.reset();
  client_.reset();
  engine_.reset();
}

bool TDMQBVData::SessionActive() const { return session_->Active(); }

void TDMQBVData::ActivateSession() { session_->Open(); }

QStringList TDMQBVData::ListAliasNames() {
  std::vector<std::string> names;
  session_->ListAliasNames(names);
  QStringList result;
  for (const std::string& name : names) result << QString::fromStdString(name);
  return result;
}

QString TDMQBVData::AliasPath(const QString& alias) {
  return QFile::decodeName(QByteArray::fromStdString(session_->AliasPath(alias.toStdString())));
}

void TDMQBVData::AddFolderAlias(const QString& alias, const QString& folder) {
  session_->AddFolderAlias(alias.toStdString(), QFile::encodeName(folder).toStdString());
}

void TDMQBVData::CloseDefaultSession() {
  // Either default may be absent; only those that exist are closed.
  if (TqbSession* session = DefaultSession()) session->Close();
  if (TqbClient* client = DefaultClient()) client->Close();
}

TRowlTableView* TDMQBVData::CreateTableView(QWidget* parent) { return new TFrmQBDVMain(parent); }
