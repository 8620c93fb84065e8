#pragma once
// A client: one connection to a server engine. It connects when its first
// session opens and disconnects when it closes. Main thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "client/qbdblist.h"
#include "engine/qbsreng.h"

class TqbSession;

// A client's timeout unless set otherwise. Sessions, databases and datasets
// whose own timeout is -1 take their parent's, so the chain ends here.
constexpr int32_t kqbDefaultClientTimeOut = 10000;

class TqbClient : public TqbDBListItem, public TqbEngineDependent {
 public:
  explicit TqbClient(TComponent* owner = nullptr);
  ~TqbClient() override;
  std::string ClassName() const override { return "TqbClient"; }

  const std::string& ClientName() const { return OwnName(); }
  void SetClientName(const std::string& name);
  bool AutoClientName() const { return autoClientName_; }
  void SetAutoClientName(bool value);
  bool IsDefault() const { return isDefault_; }
  void SetIsDefault(bool value);
  int PasswordRetries = 3;
  TqbServerEngine* ServerEngine() const { return engine_; }
  void SetServerEngine(TqbServerEngine* engine);
  int32_t TimeOut() const { return timeOut_; }
  void SetTimeOut(int32_t value);
  const std::string& UserName() const { return userName_; }
  void SetUserName(const std::string& name);
  std::function<void(TqbClient&)> OnConnectionLost;

  TqbClientID EngineClientID() const { return clientID_; }
  // The session flagged default; else the first, which gets the flag.
  TqbSession* DefaultSession();
  // Connects to the engine when not connected (a session opening).
  void Connect(TqbSession& session);

  void EngineShuttingDown() override;
  void EngineDestroying() override;

 protected:
  void CloseObject() override;
  void ChildAdded(TqbDBListItem* child) override;
  void ChildRemoved(TqbDBListItem* child) override;
  [[noreturn]] void RaiseMustBeClosed() override;
  [[noreturn]] void RaiseMustBeOpen() override;

 private:
  bool autoClientName_ = false;
  bool isDefault_ = false;
  TqbServerEngine* engine_ = nullptr;  // not owned; we are among its dependents
  int32_t timeOut_ = kqbDefaultClientTimeOut;
  std::string userName_;
  TqbClientID clientID_ = 0;
};
