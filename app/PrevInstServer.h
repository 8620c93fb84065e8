#pragma once
// The running instance's side of the hand-off: listens on the per-user,
// per-display socket and turns the three messages into signals.
#include "PrevInstSocket.h"

#include <QLocalServer>
#include <QObject>
#include <QString>

class QLocalSocket;

class TPrevInstServer : public QObject {
  Q_OBJECT
 public:
  // Answers the identify message with ClassName and ID.
  TPrevInstServer(const QString& className, qint32 id, QObject* parent = nullptr);
  // Stops listening and removes the socket file if it is still this one's.
  ~TPrevInstServer() override;

  // Starts listening. A socket left behind by an instance that ended without
  // removing it is replaced; one that still takes connections (however slow
  // its owner), or that belongs to another user, is left alone and false is
  // returned.
  bool Listen();
  bool IsListening() const { return server_->isListening(); }
  QString SocketPath() const { return socketFile_.Path(); }

 signals:
  // A new instance asks the running one to show itself.
  void RestoreRequested();
  // The joined path list of a new instance; the answer is sent once every
  // slot connected to this signal has returned.
  void ParametersReceived(const QString& text);

 private:
  void Accept();

  QString className_;
  qint32 id_;
  QLocalServer* server_;  // a child, so that it moves with this object between threads
  TPrevInstSocketFile socketFile_;
};
