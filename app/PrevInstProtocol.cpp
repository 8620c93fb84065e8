/*
 * Gives both instances the same socket path for one user and display, checks that a socket found
 * there belongs to this user, and turns messages into length-prefixed frames and back. EncodeFrame
 * and TFrameReader::Next are inverses: the reader buffers whatever bytes arrive and hands out one
 * frame per call.
 */
#include "PrevInstProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps ASCII letters and digits, dots and dashes, and turns every other character into an
// underscore, so that the display name cannot add folders to the path; for example ":0" becomes
// "_0", and an empty name becomes "default".
QString SafeName(const QString& text) {
  QString safe;
  for (const QChar ch : text)
    safe += (ch.isLetterOrNumber() && ch.unicode() < 128) || ch == QLatin1Char('.') || ch == QLatin1Char('-')
                ? ch
                : QLatin1Char('_');
  return safe.isEmpty() ? QStringLiteral("default") : safe;
}

}  // namespace

QString PrevInstSocketPath() {
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // A relative or missing runtime folder falls back to the temporary folder, so the path is always
  // absolute.
  if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || !QFileInfo(folder).isDir()) folder = QDir::tempPath();
  QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
  if (display.isEmpty()) display = qEnvironmentVariable("DISPLAY");
  return QStringLiteral("%1/rowlens-%2-%3").arg(folder).arg(::getuid()).arg(SafeName(display));
}

bool SocketOwnedByCurrentUser(const QString& path) {
  struct stat info {};
  // lstat does not follow a link, so a symbolic link placed at the path fails the socket test
  // below.
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
  return S_ISSOCK(info.st_mode) && info.st_uid == ::getuid();
}

QByteArray EncodeFrame(const QString& name, const QString& argument) {
  const QByteArray payload = name.toUtf8() + '\n' + argument.toUtf8();
  // Both instances share this limit, so a frame built here is never refused by TFrameReader::Next;
  // the empty result tells the caller it is too long.
  if (static_cast<quint64>(payload.size()) > kMaxFrameBytes) return QByteArray();
  QByteArray frame(4, '\0');
  qToBigEndian(static_cast<quint32>(payload.size()), frame.data());
  return frame + payload;
}

TFrameReader::TResult TFrameReader::Next(QString& name, QString& argument) {
  if (buffer_.size() < 4) return Incomplete;
  const quint32 length = qFromBigEndian<quint32>(buffer_.constData());
  if (length > kMaxFrameBytes) return Bad;
  if (static_cast<quint64>(buffer_.size()) < 4ull + length) return Incomplete;
  const QByteArray payload = buffer_.mid(4, length);
  // The frame is consumed before its payload is checked, so a Bad result still leaves the buffer
  // at the next frame's length.
  buffer_.remove(0, 4 + length);
  const qsizetype newline = payload.indexOf('\n');
  // A payload with no line feed, or one that starts with it and so has an empty name, is Bad.
  if (newline <= 0) return Bad;
  name = QString::fromUtf8(payload.left(newline));
  argument = QString::fromUtf8(payload.mid(newline + 1));
  return Frame;
}
