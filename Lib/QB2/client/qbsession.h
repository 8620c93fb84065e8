#pragma once
// A session of a client: the engine session that databases open in. Owns
// the temporary databases made for aliases. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/qbdblist.h"
#include "engine/qblleng_types.h"

class TqbClient;
class TqbDatabase;
class TqbServerEngine;

class TqbSession : public TqbDBListItem {
 public:
  explicit TqbSession(TComponent* owner = nullptr);
  ~TqbSession() override;
  std::string ClassName() const override { return "TqbSession"; }

  const std::string& SessionName() const { return OwnName(); }
  void SetSessionName(const std::string& name);
  bool AutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool value);
  std::string ClientName() { return GetOwnerName(); }
  void SetClientName(const std::string& name) { SetOwnerName(name); }
  TqbClient* Client();
  bool IsDefault();
  void SetIsDefault(bool value);
  // -1: the client's. The engine is always given the resolved value: it
  // takes -1 (any value not above 0) as "wait for ever".
  int32_t TimeOut() const { return timeOut_; }
  void SetTimeOut(int32_t value);
  // The session's timeout, or its client's when -1.
  int32_t ResolvedTimeOut();

  std::function<void(TqbSession&)> OnStartup;
  // Asked for a log-on when the engine refuses the user; false = cancelled.
  std::function<bool(TqbSession&, std::string& loginName, std::string& password)> OnLogin;

  TqbSessionID EngineSessionID() const { return sessionID_; }
  TqbServerEngine* Engine() const { return engine_; }
  TqbClientID EngineClientID();

  // Alias names the engine knows; the result code is returned, not raised.
  TqbResultCode ListAliasNames(std::vector<std::string>& list, bool clearFirst = true);
  bool IsAliasName(const std::string& name);
  std::string AliasPath(const std::string& alias);
  void AddFolderAlias(const std::string& alias, const std::string& path);
  // Rebuild ID kNoRebuild reports finished at once.
  TqbResultCode PollRebuildStatus(TqbRebuildID rebuild, bool& finished, TqbRebuildStatus& status);
  // Asks a running rebuild to stop; its status then reports the end. An
  // unknown or finished rebuild (and kNoRebuild) is left alone: `present`
  // is false and the result 0. The result code is returned, not raised.
  TqbResultCode CancelRebuild(TqbRebuildID rebuild, bool& present);

  // Takes ownership of a database made for an alias.
  TqbDatabase& AdoptTemporary(std::unique_ptr<TqbDatabase> database);

  // The flag that makes this its client's default session.
  bool DefaultFlag = false;

 protected:
  void OpenObject() override;
  void CloseObject() override;
  TqbDBListItem* FindOwnerByName(const std::string& name) override;
  [[noreturn]] void RaiseMustBeClosed() override;
  [[noreturn]] void RaiseMustBeOpen() override;

 private:
  bool autoSessionName_ = false;
  int32_t timeOut_ = -1;
  TqbSessionID sessionID_ = 0;
  TqbServerEngine* engine_ = nullptr;  // the client's, taken at open
  std::vector<std::unique_ptr<TqbDatabase>> temporaries_;
};

constexpr TqbRebuildID kNoRebuild = static_cast<TqbRebuildID>(-1);
