#include "PrevInst.h"

#include "PrevInstProtocol.h"
#include "RowlGlobal.h"
#include "Utility.h"

#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int kConnectMs = 2000;
constexpr int kAnswerMs = 5000;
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

void Send(QLocalSocket& socket, const QByteArray& frame) {
  socket.write(frame);
  while (socket.bytesToWrite() > 0)
    if (!socket.waitForBytesWritten(kAnswerMs))
      throw EPrevInstError(QStringLiteral("The running Rowlens does not accept the request: ") + socket.errorString());
}

// Waits for the next frame; a negative wait means until it comes or the
// connection ends. False when none came.
bool Receive(QLocalSocket& socket, TFrameReader& reader, int waitMs, QString& name, QString& argument) {
  for (;;) {
    switch (reader.Next(name, argument)) {
      case TFrameReader::Frame: return true;
      case TFrameReader::Bad: return false;
      case TFrameReader::Incomplete: break;
    }
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(waitMs)) return false;
    reader.Append(socket.readAll());
  }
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
  if (!Receive(socket, reader, -1, name, argument) || name != QLatin1String(kMsgPrevInstParm))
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

  if (SocketOwnedByCurrentUser(path)) {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(path);
    if (socket->waitForConnected(kConnectMs)) {
      TFrameReader reader;
      QString name;
      QString answer;
      socket->write(EncodeFrame(QLatin1String(kMsgGetID), QString()));
      if (socket->waitForBytesWritten(kAnswerMs) && Receive(*socket, reader, kAnswerMs, name, answer) &&
          name == QLatin1String(kMsgGetID)) {
        const QString answeredClass = answer.section(QLatin1Char('\n'), 0, 0);
        bool ok = false;
        const qint32 answeredId = answer.section(QLatin1Char('\n'), 1, 1).toInt(&ok);
        if (ok && answeredId == id && answeredClass.compare(className, Qt::CaseInsensitive) == 0)
          FoundWindow() = std::move(socket);
      }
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
