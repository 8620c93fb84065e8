/*
 * Reads, edits and writes the settings store file: Load or Parse turn its text into a list of
 * keys, each holding named typed values, and KeyExists, Value, CreateKey and SetValue search and
 * change that list in memory. Serialize turns the list back into text, and Save replaces the file
 * with it. One value line is read and written through the helpers in the anonymous namespace:
 * QuoteText and UnquoteText for names and strings, ParseData and FormatData for the type-prefixed
 * data. What Serialize writes, Parse reads back. TRegStoreLock is a separate object that a caller
 * can hold on the folder around such a read, change and write.
 */
#include "RegStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written at the top of every saved file; its lines start with ';', so Parse skips them.
const char kHeader[] =
    "; Rowlens settings store. Keys are [\\path] lines; each value line is\n"
    "; \"Name\"=type:data with type dword (32-bit integer), sz (quoted string)\n"
    "; or binary (hexadecimal bytes).\n";

// Escapes backslash, quote and tab, line feed and carriage return by letter, and other codes below
// 32 and code 127 as \xHH, so a quoted text never holds a raw line break that would split its
// line. For example, code 1 becomes \x01. Other characters, non-ASCII ones included, pass
// unchanged and reach the file as UTF-8.
QString QuoteText(const QString& text) {
  QString out = QStringLiteral("\"");
  for (const QChar ch : text) {
    switch (ch.unicode()) {
      case '\\': out += QStringLiteral("\\\\"); break;
      case '"': out += QStringLiteral("\\\""); break;
      case '\n': out += QStringLiteral("\\n"); break;
      case '\r': out += QStringLiteral("\\r"); break;
      case '\t': out += QStringLiteral("\\t"); break;
      default:
        if (ch.unicode() < 32 || ch.unicode() == 127)
          out += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QLatin1Char('0'));
        else
          out += ch;
    }
  }
  return out + QLatin1Char('"');
}

// Reads a quoted text starting at Pos (which must be at the opening quote);
// leaves Pos after the closing quote. False on malformed input.
bool UnquoteText(const QString& line, qsizetype& pos, QString& text) {
  if (pos >= line.size() || line.at(pos) != QLatin1Char('"')) return false;
  text.clear();
  for (++pos; pos < line.size(); ++pos) {
    const QChar ch = line.at(pos);
    if (ch == QLatin1Char('"')) {
      ++pos;
      return true;
    }
    if (ch != QLatin1Char('\\')) {
      text += ch;
      continue;
    }
    if (++pos >= line.size()) return false;
    switch (line.at(pos).unicode()) {
      case '\\': text += QLatin1Char('\\'); break;
      case '"': text += QLatin1Char('"'); break;
      case 'n': text += QLatin1Char('\n'); break;
      case 'r': text += QLatin1Char('\r'); break;
      case 't': text += QLatin1Char('\t'); break;
      case 'x': {
        bool ok = false;
        // Takes the two characters after the 'x'; fewer than two, or non-hex ones, fail. Pos ends
        // on the second digit, so the loop's increment moves past it.
        const uint code = line.mid(pos + 1, 2).toUInt(&ok, 16);
        if (!ok || line.mid(pos + 1, 2).size() != 2) return false;
        text += QChar(code);
        pos += 2;
        break;
      }
      default: return false;
    }
  }
  // Reached when the line ends before the closing quote.
  return false;
}

// Splits at the first colon into a case-insensitive type word and its data; any type other than
// dword, sz or binary fails.
bool ParseData(const QString& typeAndData, TRegData& data) {
  const qsizetype colon = typeAndData.indexOf(QLatin1Char(':'));
  if (colon < 0) return false;
  const QString type = typeAndData.left(colon).trimmed().toLower();
  const QString rest = typeAndData.mid(colon + 1).trimmed();
  if (type == QLatin1String("dword")) {
    bool ok = false;
    // Both 'dword:0x10' and 'dword:16' give 16; values above 0xFFFFFFFF fail rather than being cut
    // to 32 bits.
    const qulonglong number = rest.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                  ? rest.mid(2).toULongLong(&ok, 16)
                                  : rest.toULongLong(&ok, 10);
    if (!ok || number > 0xFFFFFFFFull) return false;
    data.Type = TRegDataType::Integer;
    data.Number = static_cast<quint32>(number);
    return true;
  }
  if (type == QLatin1String("sz")) {
    qsizetype pos = 0;
    data.Type = TRegDataType::String;
    // The quoted text must fill the whole data: 'sz:"a" b' fails because Pos stops before ' b'.
    return UnquoteText(rest, pos, data.Text) && pos == rest.size();
  }
  if (type == QLatin1String("binary")) {
    QString hex = rest;
    // Commas and spaces only separate pairs: '0a, 1b' becomes the two bytes 0x0a and 0x1b. An odd
    // digit count or any other character fails.
    hex.remove(QLatin1Char(',')).remove(QLatin1Char(' '));
    if (hex.size() % 2 != 0) return false;
    for (const QChar ch : hex)
      if (!ch.isDigit() && !QStringLiteral("abcdefABCDEF").contains(ch)) return false;
    data.Type = TRegDataType::Binary;
    data.Bytes = QByteArray::fromHex(hex.toLatin1());
    return true;
  }
  return false;
}

// Writes dword in decimal and binary as lowercase hex without separators, both forms that
// ParseData accepts.
QString FormatData(const TRegData& data) {
  switch (data.Type) {
    case TRegDataType::Integer: return QStringLiteral("dword:%1").arg(data.Number);
    case TRegDataType::String: return QStringLiteral("sz:") + QuoteText(data.Text);
    case TRegDataType::Binary:
      return QStringLiteral("binary:") + QString::fromLatin1(data.Bytes.toHex());
  }
  // Not reached for the three enum values; it only gives the function a return on every path.
  return QString();
}

// Formats errno as it is at the call, so callers that make other system calls first must save and
// restore errno, as the discard lambda in Save does.
[[noreturn]] void RaiseErrno(const QString& what, const QString& fileName) {
  throw ERegStoreError(QStringLiteral("%1 \"%2\": %3")
                           .arg(what, fileName, QString::fromLocal8Bit(std::strerror(errno))));
}

// Closes a descriptor on every way out of a scope.
struct TFd {
  // A negative value means nothing to close; Save sets it to -1 once it has closed the descriptor
  // itself, so it is not closed twice.
  int fd;
  ~TFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// SkipEmptyParts drops leading, doubled and trailing backslashes: 'A\B\' and '\A\\B' both give
// '\A\B', and an empty path gives '\'.
QString TRegStore::NormalizeKeyPath(const QString& keyPath) {
  const QStringList parts = keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  return QLatin1Char('\\') + parts.join(QLatin1Char('\\'));
}

// A file that exists but cannot be opened yields an empty store with Problem set, the same shape
// as a damaged one.
TRegStore TRegStore::Load(const QString& fileName) {
  QFile file(fileName);
  if (!file.exists()) return TRegStore();
  if (!file.open(QIODevice::ReadOnly)) {
    TRegStore store;
    store.problem_ = QStringLiteral("cannot be read: ") + file.errorString();
    return store;
  }
  return Parse(file.readAll());
}

TRegStore TRegStore::Parse(const QByteArray& content) {
  TRegStore store;
  // Splitting on '\n' alone also handles CRLF files, because trimming each line drops the '\r'.
  const QStringList lines = QString::fromUtf8(content).split(QLatin1Char('\n'));
  TKey* current = nullptr;
  for (qsizetype index = 0; index < lines.size(); ++index) {
    const QString line = lines.at(index).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
    // Returns a fresh store holding only the problem, so keys parsed before the bad line are
    // dropped and the whole file reads as empty. The reported number counts blank and comment
    // lines too.
    auto fail = [&](const char* what) {
      TRegStore damaged;
      damaged.problem_ = QStringLiteral("line %1: %2").arg(index + 1).arg(QLatin1String(what));
      return damaged;
    };
    if (line.startsWith(QLatin1Char('['))) {
      // '[]' is refused by the size check, while '[\]' names the root key '\'.
      if (!line.endsWith(QLatin1Char(']')) || line.size() < 3) return fail("malformed key line");
      const QString path = NormalizeKeyPath(line.mid(1, line.size() - 2));
      // A repeated key line finds the existing key instead of adding a second one, so its values
      // merge. Current is fetched again after CreateKey, since appending to keys_ can move the
      // keys already held.
      store.CreateKey(path);
      current = store.FindKey(path);
      continue;
    }
    if (current == nullptr) return fail("value outside of a key");
    qsizetype pos = 0;
    QString name;
    if (!UnquoteText(line, pos, name)) return fail("malformed value name");
    const QString afterName = line.mid(pos).trimmed();
    if (!afterName.startsWith(QLatin1Char('='))) return fail("missing '=' after the value name");
    TRegData data;
    if (!ParseData(afterName.mid(1), data)) return fail("malformed value data");
    // The key exists already, so SetValue adds no key; a repeated value name replaces the data of
    // the earlier line.
    store.SetValue(current->Path, name, data);
  }
  return store;
}

QByteArray TRegStore::Serialize() const {
  QString text = QString::fromLatin1(kHeader);
  // Keys come out in the order they were created and values in the order they were first set, so a
  // load followed by a save keeps the file's order.
  for (const TKey& key : keys_) {
    text += QStringLiteral("\n[") + key.Path + QStringLiteral("]\n");
    for (const TValue& value : key.Values)
      text += QuoteText(value.Name) + QLatin1Char('=') + FormatData(value.Data) + QLatin1Char('\n');
  }
  return text.toUtf8();
}

// The folder is created first so that mkstemp can place the temporary file beside the target. With
// both in one folder, rename stays on one file system, where it replaces the file in one step.
void TRegStore::Save(const QString& fileName) const {
  const QString folder = QFileInfo(fileName).absolutePath();
  if (!QDir().mkpath(folder))
    throw ERegStoreError(QStringLiteral("Cannot create the settings folder \"%1\"").arg(folder));
  const QByteArray bytes = Serialize();
  QByteArray tempName = QFile::encodeName(fileName + QStringLiteral(".XXXXXX"));
  // mkstemp fills in the XXXXXX inside tempName itself, which is why those encoded bytes are kept
  // for the later unlink and rename.
  TFd temp{::mkstemp(tempName.data())};
  if (temp.fd < 0) RaiseErrno(QStringLiteral("Cannot create a temporary file beside"), fileName);
  const QString tempFile = QFile::decodeName(tempName);
  // Removes the temporary file and raises with the errno of the failed call; errno is saved around
  // unlink so that unlink's own errno does not replace it.
  auto discard = [&](const char* what) {
    const int saved = errno;
    ::unlink(tempName.constData());
    errno = saved;
    RaiseErrno(QString::fromLatin1(what), tempFile);
  };
  // write may take fewer bytes than asked, so the loop continues from done; an interrupted call is
  // retried.
  for (qsizetype done = 0; done < bytes.size();) {
    const ssize_t n = ::write(temp.fd, bytes.constData() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) discard("Cannot write");
    done += n;
  }
  // Owner-only permissions and a flush to disk come before the rename, so the name never points at
  // a partly written file.
  if (::fchmod(temp.fd, 0600) != 0 || ::fsync(temp.fd) != 0) discard("Cannot flush");
  // The fd is cleared before discard raises, so TFd does not close the descriptor a second time
  // after a failed close.
  if (::close(temp.fd) != 0) {
    temp.fd = -1;
    discard("Cannot close");
  }
  temp.fd = -1;
  // rename replaces an existing file in one step, so readers see either the old content or the
  // new.
  if (::rename(tempName.constData(), QFile::encodeName(fileName).constData()) != 0)
    discard("Cannot replace the settings file with");
  // The rename itself is durable only once the folder is flushed.
  TFd dir{::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY)};
  // A folder that cannot be opened or flushed does not fail the save; the new file is already in
  // place by then.
  if (dir.fd >= 0) ::fsync(dir.fd);
}

// Linear search; the path is normalized and compared without regard to case, so 'software\rowlens'
// finds '\Software\Rowlens'.
const TRegStore::TKey* TRegStore::FindKey(const QString& keyPath) const {
  const QString path = NormalizeKeyPath(keyPath);
  for (const TKey& key : keys_)
    if (key.Path.compare(path, Qt::CaseInsensitive) == 0) return &key;
  return nullptr;
}

TRegStore::TKey* TRegStore::FindKey(const QString& keyPath) {
  // Reuses the const lookup; the cast only removes the const added to make that call, since this
  // object is itself not const.
  return const_cast<TKey*>(static_cast<const TRegStore*>(this)->FindKey(keyPath));
}

bool TRegStore::KeyExists(const QString& keyPath) const { return FindKey(keyPath) != nullptr; }

void TRegStore::CreateKey(const QString& keyPath) {
  // Checking first keeps each path once; the path is stored in normalized form, and new keys go to
  // the end.
  if (!FindKey(keyPath)) keys_.append(TKey{NormalizeKeyPath(keyPath), {}});
}

const TRegData* TRegStore::Value(const QString& keyPath, const QString& name) const {
  const TKey* key = FindKey(keyPath);
  if (!key) return nullptr;
  for (const TValue& value : key->Values)
    if (value.Name.compare(name, Qt::CaseInsensitive) == 0) return &value.Data;
  return nullptr;
}

void TRegStore::SetValue(const QString& keyPath, const QString& name, const TRegData& data) {
  CreateKey(keyPath);
  // After CreateKey the key exists, so FindKey is not null here. A value found by name keeps its
  // position and its stored spelling and takes the new data and type.
  TKey* key = FindKey(keyPath);
  for (TValue& value : key->Values) {
    if (value.Name.compare(name, Qt::CaseInsensitive) == 0) {
      value.Data = data;
      return;
    }
  }
  key->Values.append(TValue{name, data});
}

// Locks the folder, which the rename in Save leaves in place, rather than the file that Save
// replaces. A mkpath failure is not checked here; open then fails and raises.
TRegStoreLock::TRegStoreLock(const QString& fileName) {
  const QString folder = QFileInfo(fileName).absolutePath();
  QDir().mkpath(folder);
  // O_CLOEXEC keeps child processes from inheriting the descriptor, and with it the lock.
  fd_ = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) RaiseErrno(QStringLiteral("Cannot open the settings folder"), folder);
  // Blocks until no other process holds the lock; interrupted waits are retried.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // The descriptor is closed here because a constructor that throws runs no destructor.
    const int saved = errno;
    ::close(fd_);
    errno = saved;
    RaiseErrno(QStringLiteral("Cannot lock the settings folder"), folder);
  }
}

TRegStoreLock::~TRegStoreLock() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}
