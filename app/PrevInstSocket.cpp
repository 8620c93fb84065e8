#include "PrevInstSocket.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool MakeAddress(const QByteArray& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (static_cast<size_t>(path.size()) >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  return true;
}

// The private folder the socket is bound in before it gets its real name;
// removed with whatever is left in it.
class TBindFolder {
 public:
  explicit TBindFolder(const QString& near) {
    QByteArray pattern = QFile::encodeName(QFileInfo(near).absolutePath()) + "/.rowlens-bind-XXXXXX";
    if (::mkdtemp(pattern.data())) folder_ = pattern;
  }
  ~TBindFolder() {
    if (folder_.isEmpty()) return;
    ::unlink(SocketPath().constData());
    ::rmdir(folder_.constData());
  }
  TBindFolder(const TBindFolder&) = delete;
  TBindFolder& operator=(const TBindFolder&) = delete;

  bool Made() const { return !folder_.isEmpty(); }
  QByteArray SocketPath() const { return folder_ + "/s"; }

 private:
  QByteArray folder_;
};

}  // namespace

bool SocketAcceptsConnections(const QString& path) {
  sockaddr_un address;
  if (!MakeAddress(QFile::encodeName(path), address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int result;
  do result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  while (result != 0 && errno == EINTR);
  // EAGAIN: the owner's queue of connections is full, so it is there.
  const bool accepts = result == 0 || errno == EAGAIN || errno == EINPROGRESS;
  ::close(fd);
  return accepts;
}

TPrevInstSocketFile::~TPrevInstSocketFile() {
  Remove();
  if (fd_ >= 0) ::close(fd_);
}

int TPrevInstSocketFile::TakeDescriptor() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void TPrevInstSocketFile::Remove() {
  if (!placed_) return;
  placed_ = false;
  struct stat info {};
  const QByteArray path = QFile::encodeName(path_);
  if (::lstat(path.constData(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_)
    ::unlink(path.constData());
}

TPrevInstSocketFile::TResult TPrevInstSocketFile::Place(const QString& path) {
  Remove();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_ = path;
  error_.clear();
  auto fail = [this](const char* what) {
    error_ = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return Failed;
  };

  const QByteArray target = QFile::encodeName(path);
  TBindFolder folder(path);
  if (!folder.Made()) return fail("cannot make a folder beside the socket");
  sockaddr_un address;
  if (!MakeAddress(folder.SocketPath(), address)) {
    errno = ENAMETOOLONG;
    return fail("socket path");
  }
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return fail("socket");
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return fail("bind");
  // Only this user may connect, also where the folder is shared.
  if (::chmod(folder.SocketPath().constData(), 0600) != 0) return fail("chmod");
  if (::listen(fd_, 16) != 0) return fail("listen");
  struct stat own {};
  if (::lstat(folder.SocketPath().constData(), &own) != 0) return fail("stat");

  // A few rounds: a stale socket is removed and the link tried again, but a
  // start racing this one may place its own in between.
  for (int round = 0; round < 3; ++round) {
    if (::link(folder.SocketPath().constData(), target.constData()) == 0) {
      placed_ = true;
      device_ = own.st_dev;
      inode_ = own.st_ino;
      return Placed;
    }
    if (errno != EEXIST) return fail("link");
    struct stat there {};
    if (::lstat(target.constData(), &there) != 0) continue;  // gone meanwhile
    if (!S_ISSOCK(there.st_mode) || there.st_uid != ::getuid()) return InUse;
    if (SocketAcceptsConnections(path)) return InUse;
    // Refused: its instance ended without removing it. Removed only if it is
    // still the socket that refused.
    struct stat again {};
    if (::lstat(target.constData(), &again) == 0 && again.st_dev == there.st_dev && again.st_ino == there.st_ino)
      ::unlink(target.constData());
  }
  return InUse;
}
