#pragma once
// The file of the single-instance socket, placed so that one instance per
// user and display holds it at a time.
//
// The toolkit's own listen binds under a temporary name and renames that over
// the path, which silently replaces the socket of an instance that is still
// running (even one that is merely slow or stopped), and its close removes
// whatever the path names by then. Here the socket is bound in a private
// folder and hard-linked to the path, which fails when the path exists: a
// socket whose owner still takes connections is never replaced, one that
// refuses them (its instance ended without removing it) is. Removing the file
// checks that the path still names this socket (same device and inode).
#include <QString>

#include <sys/types.h>

class TPrevInstSocketFile {
 public:
  enum TResult { Placed, InUse, Failed };

  TPrevInstSocketFile() = default;
  // Removes the file if it is still this socket, and closes the socket
  // unless it was taken.
  ~TPrevInstSocketFile();
  TPrevInstSocketFile(const TPrevInstSocketFile&) = delete;
  TPrevInstSocketFile& operator=(const TPrevInstSocketFile&) = delete;

  // Creates a listening socket at Path. InUse: a socket there accepts
  // connections, or the path is something else or another user's; it is
  // left alone. Failed: the socket could not be made (ErrorText says why).
  TResult Place(const QString& path);
  // Hands the listening socket to its new owner, who closes it.
  int TakeDescriptor();
  // Removes the path if it still names this socket; otherwise leaves it.
  void Remove();

  QString Path() const { return path_; }
  QString ErrorText() const { return error_; }

 private:
  int fd_ = -1;
  bool placed_ = false;
  QString path_;
  QString error_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// True when a socket at Path accepts a connection (its owner may be busy or
// stopped: the system queues the connection all the same).
bool SocketAcceptsConnections(const QString& path);
