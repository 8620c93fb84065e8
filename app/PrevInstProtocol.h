#pragma once
// How two instances of the program on one desktop talk: a local socket per
// user and display, carrying length-prefixed frames of a message name and
// its text argument.
//
// A frame is a 32-bit big-endian byte count followed by that many bytes of
// UTF-8: the message name, a line feed, then the argument. The new instance
// sends, on one connection and in this order:
//   "wm_TWAppGetID" (no argument)  -> reply "wm_TWAppGetID" with "<class name>\n<id>"
//   "wm_TWAppRestore"              -> no reply
//   "wm_TWAppPrevInstParm" <paths> -> reply "wm_TWAppPrevInstParm" once the paths are open
#include <QByteArray>
#include <QString>

inline constexpr char kMsgGetID[] = "wm_TWAppGetID";
inline constexpr char kMsgRestore[] = "wm_TWAppRestore";
inline constexpr char kMsgPrevInstParm[] = "wm_TWAppPrevInstParm";

// Frames above this size are refused, so that a peer cannot make the other
// side allocate without bound; a path list of thousands of paths fits.
inline constexpr quint32 kMaxFrameBytes = 4u << 20;

// The socket's full path: in $XDG_RUNTIME_DIR (else the temporary folder),
// named after the user id and the display ($WAYLAND_DISPLAY, else $DISPLAY).
QString PrevInstSocketPath();

// True when Path is a socket that belongs to the current user; a socket
// another user left in a shared folder is neither trusted nor removed.
bool SocketOwnedByCurrentUser(const QString& path);

// Empty when the frame would exceed kMaxFrameBytes.
QByteArray EncodeFrame(const QString& name, const QString& argument);

// Collects bytes as they arrive and hands out whole frames.
class TFrameReader {
 public:
  enum TResult { Incomplete, Frame, Bad };
  void Append(const QByteArray& bytes) { buffer_ += bytes; }
  // Frame: Name and Argument are filled and the frame is consumed. Bad: the
  // length exceeds the limit or the payload has no name line; the
  // connection should be dropped.
  TResult Next(QString& name, QString& argument);

 private:
  QByteArray buffer_;
};
