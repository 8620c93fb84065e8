#include "PrevInst.h"

#include "PrevInstProtocol.h"
#include "RowlGlobal.h"
#include "Utility.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QMessageBox>
#include <QThread>

#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A running instance answers at once unless it is busy or stopped; after
// this long in silence the user is told the start is waiting, and may give up.
constexpr int kQuietWaitMs = 5000;
constexpr int kSliceMs = 100;
constexpr int kStartupLockWaitMs = 20000;

// Held from the search for a running instance until this instance listens,
// so that two starts at the same moment do not both become the running one.
class TStartupLock {
 public:
  explicit TStartupLock(const QString& path) {
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    // A start that hangs before listening must not block others for ever.
    for (int waited = 0; ::flock(fd_, LOCK_EX | LOCK_NB) != 0 && waited < kStartupLockWaitMs; waited += 50)
      QThread::msleep(50);
  }
  ~TStartupLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  TStartupLock(const TStartupLock&) = delete;
  TStartupLock& operator=(const TStartupLock&) = delete;

 private:
  int fd_ = -1;
};

std::unique_ptr<TStartupLock>& StartupLock() {
  static std::unique_ptr<TStartupLock> lock;
  return lock;
}

// The found instance: a connection on which it answered the identify message.
std::unique_ptr<QLocalSocket>& FoundWindow() {
  static std::unique_ptr<QLocalSocket> found;
  return found;
}

// Waiting for a running instance that takes its time. Like a synchronous
// window message, the wait has no end of its own: an instance that was
// stopped for a while answers once it goes on, and a start must not give up
// and become a second running instance meanwhile. After a quiet while a box
// says so, and its Cancel ends this start.
class TPatience {
 public:
  TPatience() { timer_.start(); }

  // Call after each slice of waiting; raises EPrevInstCancelled on Cancel.
  void Tick() {
    if (!notice_ && timer_.elapsed() >= kQuietWaitMs && qobject_cast<QApplication*>(QCoreApplication::instance())) {
      notice_ = std::make_unique<QMessageBox>(QMessageBox::Information, QStringLiteral("Rowlens"),
                                              QStringLiteral("The running Rowlens does not answer yet.\n"
                                                             "Waiting for it to open the tables ..."),
                                              QMessageBox::Cancel);
      notice_->setObjectName(QStringLiteral("PrevInstWaitNotice"));
      notice_->setModal(false);
      notice_->show();
    }
    if (!notice_) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents, kSliceMs);
    if (!notice_->isVisible())
      throw EPrevInstCancelled(QStringLiteral("The running Rowlens did not answer; nothing was handed over."));
  }

 private:
  QElapsedTimer timer_;
  std::unique_ptr<QMessageBox> notice_;
};

void Send(QLocalSocket& socket, const QByteArray& frame) {
  socket.write(frame);
  TPatience patience;
  while (socket.bytesToWrite() > 0) {
    if (socket.state() != QLocalSocket::ConnectedState)
      throw EPrevInstError(QStringLiteral("The running Rowlens does not accept the request: ") + socket.errorString());
    if (!socket.waitForBytesWritten(kSliceMs)) patience.Tick();
  }
}

// Waits for the next frame, for as long as the connection lasts. False when
// the connection ended first or the peer sent garbage.
bool Receive(QLocalSocket& socket, TFrameReader& reader, QString& name, QString& argument) {
  TPatience patience;
  for (;;) {
    switch (reader.Next(name, argument)) {
      case TFrameReader::Frame: return true;
      case TFrameReader::Bad: return false;
      case TFrameReader::Incomplete: break;
    }
    if (socket.bytesAvailable() > 0) {
      reader.Append(socket.readAll());
      continue;
    }
    if (socket.state() != QLocalSocket::ConnectedState) return false;
    if (!socket.waitForReadyRead(kSliceMs)) {
      if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0) return false;
      patience.Tick();
    }
  }
}

// Connects to the socket at Path. Null when nobody listens there (a socket
// left by an instance that ended refuses at once); a full queue of a busy or
// stopped instance is waited out.
std::unique_ptr<QLocalSocket> Connect(const QString& path) {
  auto socket = std::make_unique<QLocalSocket>();
  socket->connectToServer(path);
  TPatience patience;
  while (!socket->waitForConnected(kSliceMs)) {
    if (socket->state() == QLocalSocket::UnconnectedState) return nullptr;
    patience.Tick();
  }
  return socket;
}

void HandOffToPreviousInstance(const QStringList& args) {
  QLocalSocket& socket = *FoundWindow();
  // Shown first, even when there is nothing to open.
  Send(socket, EncodeFrame(QLatin1String(kMsgRestore), QString()));
  if (args.isEmpty()) return;

  // The paths travel as written: the running instance resolves a relative
  // one against its own working folder, and its tabs know a table by the
  // path text it was given.
  const QByteArray frame = EncodeFrame(QLatin1String(kMsgPrevInstParm), JoinParams(args, ParamSeparator));
  if (frame.isEmpty()) throw EPrevInstError(QStringLiteral("The list of paths is too long to hand over to the running Rowlens."));
  Send(socket, frame);

  // Synchronous: the running instance answers once the tables are open.
  TFrameReader reader;
  QString name;
  QString argument;
  if (!Receive(socket, reader, name, argument) || name != QLatin1String(kMsgPrevInstParm))
    throw EPrevInstError(QStringLiteral("The running Rowlens ended before it opened the tables."));
}

}  // namespace

bool CheckPreviousInstance(const QString& className, qint32 id, const QStringList& args) {
  if (ParamSeparator.isEmpty()) throw std::runtime_error("Command line seperater is empty!");
  for (const QChar ch : ParamSeparator)
    if (ch.unicode() > 32)
      throw std::runtime_error("Command line separater contains characters larger than character 32!");

  FoundWindow().reset();
  const QString path = PrevInstSocketPath();
  StartupLock() = std::make_unique<TStartupLock>(path + QStringLiteral(".lock"));

  std::unique_ptr<QLocalSocket> socket;
  if (SocketOwnedByCurrentUser(path)) socket = Connect(path);
  if (socket) {
    TFrameReader reader;
    QString name;
    QString answer;
    socket->write(EncodeFrame(QLatin1String(kMsgGetID), QString()));
    if (Receive(*socket, reader, name, answer) && name == QLatin1String(kMsgGetID)) {
        const QString answeredClass = answer.section(QLatin1Char('\n'), 0, 0);
        bool ok = false;
        const qint32 answeredId = answer.section(QLatin1Char('\n'), 1, 1).toInt(&ok);
      if (ok && answeredId == id && answeredClass.compare(className, Qt::CaseInsensitive) == 0)
        FoundWindow() = std::move(socket);
    }
  }
  if (!FoundWindow()) return false;

  ReleaseStartupLock();
  // The connection goes before the application object, also on a failure.
  struct TForget {
    ~TForget() { FoundWindow().reset(); }
  } forget;
  HandOffToPreviousInstance(args);
  FoundWindow()->disconnectFromServer();
  return true;
}

void ReleaseStartupLock() { StartupLock().reset(); }
