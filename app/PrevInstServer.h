#pragma once
// The running instance's side of the hand-off: listens on the per-user,
// per-display socket and turns the three messages into signals.
#include <QLocalServer>
#include <QObject>
#include <QString>

class QLocalSocket;

class TPrevInstServer : public QObject {
  Q_OBJECT
 public:
  // Answers the identify message with ClassName and ID.
  TPrevInstServer(const QString& className, qint32 id, QObject* parent = nullptr);
  ~TPrevInstServer() override;

  // Starts listening. A socket left behind by an instance that ended without
  // removing it is replaced; one that still answers, or that belongs to
  // another user, is left alone and false is returned.
  bool Listen();
  QString SocketPath() const { return server_->fullServerName(); }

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
};
