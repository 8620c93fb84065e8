#pragma once
// The per-user settings store that stands in for a registry: one text file
// holding keys, and in each key named values that carry a registry type.
//
// File format (UTF-8 text, one item per line):
//   ; comment                         lines starting with ';' and blank lines are ignored
//   [\Software\Maker\Program]         starts a key; its path is absolute from the root
//   "Name"=dword:597                  32-bit integer, decimal (or 0x-prefixed hex on input)
//   "Name"=sz:"text"                  string; \\ \" \n \r \t and \xHH escapes
//   "Name"=binary:0a1b2c              bytes as hexadecimal pairs (spaces and commas allowed)
// Key paths and value names compare without regard to case. A value line
// before any key line, an unknown type or malformed data makes the whole file
// count as damaged; a damaged file reads as an empty store and is left alone
// until the store is written again (then it is kept aside as "<file>.damaged").
#include <QByteArray>
#include <QList>
#include <QString>

#include <stdexcept>

enum class TRegDataType { String, Integer, Binary };

struct TRegData {
  TRegDataType Type = TRegDataType::Integer;
  QString Text;        // String
  quint32 Number = 0;  // Integer
  QByteArray Bytes;    // Binary
};

// A failure of the store file itself (cannot write, cannot create the folder).
class ERegStoreError : public std::runtime_error {
 public:
  explicit ERegStoreError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class TRegStore {
 public:
  // Reads FileName; a missing file is an empty store. A damaged file gives an
  // empty store with Damaged() set and Problem() describing the first fault.
  static TRegStore Load(const QString& fileName);
  static TRegStore Parse(const QByteArray& content);
  QByteArray Serialize() const;

  // Writes the store atomically: a temporary file in the same folder,
  // flushed to disk, then renamed over FileName. Raises ERegStoreError.
  void Save(const QString& fileName) const;

  bool Damaged() const { return !problem_.isEmpty(); }
  const QString& Problem() const { return problem_; }

  bool KeyExists(const QString& keyPath) const;
  void CreateKey(const QString& keyPath);
  // Null when the key or the value does not exist.
  const TRegData* Value(const QString& keyPath, const QString& name) const;
  // Creates the key when needed; replaces an existing value and its type.
  void SetValue(const QString& keyPath, const QString& name, const TRegData& data);

  // "\A\B" for "A\B", "\A\B\" or "\A\B": the form keys are written in.
  static QString NormalizeKeyPath(const QString& keyPath);

 private:
  struct TValue {
    QString Name;
    TRegData Data;
  };
  struct TKey {
    QString Path;
    QList<TValue> Values;
  };
  const TKey* FindKey(const QString& keyPath) const;
  TKey* FindKey(const QString& keyPath);

  QList<TKey> keys_;
  QString problem_;
};

// Holds an exclusive lock on the store's folder so that two processes saving
// at once do not lose each other's values; released on destruction.
class TRegStoreLock {
 public:
  explicit TRegStoreLock(const QString& fileName);
  ~TRegStoreLock();
  TRegStoreLock(const TRegStoreLock&) = delete;
  TRegStoreLock& operator=(const TRegStoreLock&) = delete;

 private:
  int fd_ = -1;
};
