#include "PrevInstServer.h"

#include "PrevInstProtocol.h"

#include <QLocalSocket>
#include <QPointer>

#include <memory>

#include <unistd.h>

TPrevInstServer::TPrevInstServer(const QString& className, qint32 id, QObject* parent)
    : QObject(parent), className_(className), id_(id), server_(new QLocalServer(this)) {
  connect(server_, &QLocalServer::newConnection, this, &TPrevInstServer::Accept);
}

TPrevInstServer::~TPrevInstServer() {
  server_->close();
  socketFile_.Remove();
}

bool TPrevInstServer::Listen() {
  if (server_->isListening()) return true;
  if (socketFile_.Place(PrevInstSocketPath()) != TPrevInstSocketFile::Placed) return false;
  // The toolkit knows the socket only by the name it was bound under, which
  // is gone by now, so closing the server never removes the path itself.
  const int fd = socketFile_.TakeDescriptor();
  if (server_->listen(fd)) return true;
  ::close(fd);
  socketFile_.Remove();
  return false;
}

void TPrevInstServer::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    auto reader = std::make_shared<TFrameReader>();
    auto busy = std::make_shared<bool>(false);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader, busy] {
      reader->Append(socket->readAll());
      // Opening tables may run a nested event loop; frames that arrive
      // meanwhile wait for the outer call, which keeps them in order.
      if (*busy) return;
      *busy = true;
      struct TNotBusy {
        std::shared_ptr<bool> flag;
        ~TNotBusy() { *flag = false; }
      } notBusy{busy};
      QPointer<QLocalSocket> alive(socket);
      QString name;
      QString argument;
      for (;;) {
        const TFrameReader::TResult result = reader->Next(name, argument);
        if (result == TFrameReader::Incomplete) break;
        if (result == TFrameReader::Bad) {
          socket->abort();
          break;
        }
        if (name == QLatin1String(kMsgGetID)) {
          socket->write(EncodeFrame(name, className_ + QLatin1Char('\n') + QString::number(id_)));
        } else if (name == QLatin1String(kMsgRestore)) {
          emit RestoreRequested();
        } else if (name == QLatin1String(kMsgPrevInstParm)) {
          // The sender waits for the answer, also when opening failed; the
          // failure itself goes on to the application's error report.
          try {
            emit ParametersReceived(argument);
          } catch (...) {
            if (alive) socket->write(EncodeFrame(name, QString())), socket->flush();
            throw;
          }
          if (!alive) return;
          socket->write(EncodeFrame(name, QString()));
        }
        if (!alive) return;
        socket->flush();
        reader->Append(socket->readAll());
      }
    });
  }
}
