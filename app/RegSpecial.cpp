/*
 * Reads and writes typed settings values in a file-backed key store under the user's configuration
 * directory. A read loads the store, reports damage at most once per file version, looks up the
 * value and converts it to the type of the caller's default. A write turns the value into integer,
 * string or binary data, then loads, changes and saves the store under a file lock, moving a
 * damaged file aside first. Integers and booleans are stored as 32-bit numbers, floats, currency
 * and date-times as eight little-endian bytes, and lists as packed binary.
 */
#include "RegSpecial.h"

#include "RegStore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace {

// A function-local static holds the reporter; while it is empty, reports go to qWarning.
std::function<void(const QString&)>& Reporter() {
  static std::function<void(const QString&)> reporter;
  return reporter;
}

// Reports a damaged store once for each version of the file, so that the
// seventeen reads of one settings load give one report.
void ReportDamage(const QString& fileName, const QString& problem) {
  // The key is path, size and modification time, so a file rewritten and damaged again is reported
  // again.
  static QSet<QString> reported;
  const QFileInfo info(fileName);
  const QString version = QStringLiteral("%1|%2|%3")
                              .arg(info.absoluteFilePath())
                              .arg(info.size())
                              .arg(info.lastModified().toMSecsSinceEpoch());
  if (reported.contains(version)) return;
  reported.insert(version);
  const QString text =
      QStringLiteral("The settings file \"%1\" is damaged (%2). The default settings are used; the "
                     "file is replaced when Rowlens saves its settings.")
          .arg(fileName, problem);
  if (Reporter())
    Reporter()(text);
  else
    qWarning("%s", qPrintable(text));
}

// A damaged store is reported but still returned; the caller reads from it as it is.
TRegStore LoadForReading(const TRegRoot& root) {
  TRegStore store = TRegStore::Load(root.FileName);
  if (store.Damaged()) ReportDamage(root.FileName, store.Problem());
  return store;
}

[[noreturn]] void InvalidType(const QString& valueName) {
  throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(valueName));
}

// The day count of the date-time encoding: days since 30 December 1899, the
// fraction the time of day (for days before it, still added positively).
double ToDays(const QDateTime& value) {
  // Example: 31 Dec 1899 12:00 gives 1 + 0.5 = 1.5, and 29 Dec 1899 06:00 gives -1 - 0.25 = -1.25.
  static const QDate epoch(1899, 12, 30);
  const qint64 days = epoch.daysTo(value.date());
  const double fraction = value.time().msecsSinceStartOfDay() / 86400000.0;
  return days >= 0 ? days + fraction : days - fraction;
}

// This is the inverse of ToDays: -1.25 truncates to -1 with fraction 0.25, which gives 29 Dec 1899
// 06:00.
QDateTime FromDays(double value) {
  static const QDate epoch(1899, 12, 30);
  const double whole = std::trunc(value);
  const double fraction = std::fabs(value - whole);
  // Rounding a fraction near 1 can give 86400000 ms; the qMin below keeps the time inside the same
  // day.
  const int msecs = static_cast<int>(std::llround(fraction * 86400000.0));
  return QDateTime(epoch.addDays(static_cast<qint64>(whole)), QTime(0, 0).addMSecs(qMin(msecs, 86399999)));
}

QByteArray DoubleBytes(double value) {
  // Always eight bytes in little-endian order, whatever the host's byte order.
  QByteArray bytes(8, '\0');
  qToLittleEndian(value, bytes.data());
  return bytes;
}

QByteArray Int64Bytes(qint64 value) {
  QByteArray bytes(8, '\0');
  qToLittleEndian(value, bytes.data());
  return bytes;
}

enum class TKind { None, Integer, Boolean, Float, Currency, DateTime, String, Array };

// Describes how one list type is packed: the size of each element in bytes and the functions that
// encode and decode the list.
struct TArrayCodec {
  int ElementSize;
  // Encodes the list's elements; decodes data into the list's elements in
  // place, leaving elements past the data unchanged.
  QByteArray (*Encode)(const QVariant&);
  QVariant (*Decode)(const QVariant&, const QByteArray&);
};

template <typename T>
QByteArray EncodeList(const QVariant& value, int size, void (*put)(const T&, char*)) {
  const QList<T> list = value.value<QList<T>>();
  // The buffer holds count times size bytes; an empty list gives empty data.
  QByteArray bytes(list.size() * size, '\0');
  for (qsizetype i = 0; i < list.size(); ++i) put(list.at(i), bytes.data() + i * size);
  return bytes;
}

template <typename T>
QVariant DecodeList(const QVariant& value, const QByteArray& bytes, int size, T (*get)(const char*)) {
  QList<T> list = value.value<QList<T>>();
  // Stops at whichever ends first. Five bytes for a list of three qint16 replace elements 0 and 1,
  // ignore the odd byte, and leave element 2 as the default had it.
  for (qsizetype i = 0; i * size + size <= bytes.size() && i < list.size(); ++i)
    list[i] = get(bytes.constData() + i * size);
  return QVariant::fromValue(list);
}

#define ROWL_LIST_CODEC(T, SIZE, PUT, GET)                                                    \
  TArrayCodec {                                                                               \
    SIZE, [](const QVariant& v) { return EncodeList<T>(v, SIZE, PUT); },                      \
        [](const QVariant& v, const QByteArray& b) { return DecodeList<T>(v, b, SIZE, GET); } \
  }

template <typename T>
void PutLE(const T& value, char* out) {
  qToLittleEndian(value, out);
}
template <typename T>
T GetLE(const char* in) {
  return qFromLittleEndian<T>(in);
}

const TArrayCodec* ArrayCodec(const QVariant& value) {
  static const TArrayCodec kInt16 = ROWL_LIST_CODEC(qint16, 2, PutLE<qint16>, GetLE<qint16>);
  static const TArrayCodec kUInt16 = ROWL_LIST_CODEC(quint16, 2, PutLE<quint16>, GetLE<quint16>);
  // Booleans take 16 bits each: true is written as 0xFFFF, and any nonzero value reads back as
  // true.
  static const TArrayCodec kBool16 = ROWL_LIST_CODEC(
      bool, 2, [](const bool& b, char* out) { qToLittleEndian<quint16>(b ? 0xFFFF : 0, out); },
      [](const char* in) { return qFromLittleEndian<quint16>(in) != 0; });
  static const TArrayCodec kInt32 = ROWL_LIST_CODEC(qint32, 4, PutLE<qint32>, GetLE<qint32>);
  static const TArrayCodec kUInt32 = ROWL_LIST_CODEC(quint32, 4, PutLE<quint32>, GetLE<quint32>);
  static const TArrayCodec kSingle = ROWL_LIST_CODEC(float, 4, PutLE<float>, GetLE<float>);
  static const TArrayCodec kDouble = ROWL_LIST_CODEC(double, 8, PutLE<double>, GetLE<double>);
  static const TArrayCodec kCurrency = ROWL_LIST_CODEC(
      TCurrency, 8, [](const TCurrency& c, char* out) { qToLittleEndian(c.Scaled, out); },
      [](const char* in) { return TCurrency{qFromLittleEndian<qint64>(in)}; });
  static const TArrayCodec kDate = ROWL_LIST_CODEC(
      QDateTime, 8, [](const QDateTime& d, char* out) { qToLittleEndian(ToDays(d), out); },
      [](const char* in) { return FromDays(qFromLittleEndian<double>(in)); });
  // A byte array is stored as it is; on reading, the stored bytes overwrite the start of the
  // default's bytes, and the default's length is kept.
  static const TArrayCodec kBytes{
      1, [](const QVariant& v) { return v.toByteArray(); },
      [](const QVariant& v, const QByteArray& b) {
        QByteArray bytes = v.toByteArray();
        std::memcpy(bytes.data(), b.constData(), qMin(bytes.size(), b.size()));
        return QVariant(bytes);
      }};
  // Only these exact types have a codec; any other value gets nullptr and so is not treated as an
  // array.
  const QMetaType type = value.metaType();
  if (type == QMetaType::fromType<QByteArray>()) return &kBytes;
  if (type == QMetaType::fromType<QList<qint16>>()) return &kInt16;
  if (type == QMetaType::fromType<QList<quint16>>()) return &kUInt16;
  if (type == QMetaType::fromType<QList<bool>>()) return &kBool16;
  if (type == QMetaType::fromType<QList<qint32>>()) return &kInt32;
  if (type == QMetaType::fromType<QList<quint32>>()) return &kUInt32;
  if (type == QMetaType::fromType<QList<float>>()) return &kSingle;
  if (type == QMetaType::fromType<QList<double>>()) return &kDouble;
  if (type == QMetaType::fromType<QList<TCurrency>>()) return &kCurrency;
  if (type == QMetaType::fromType<QList<QDateTime>>()) return &kDate;
  return nullptr;
}

// Types missing from this switch and the later checks, 64-bit integers among them, get None. For
// them a read returns the default and a write stores nothing.
TKind KindOf(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt: return TKind::Integer;
    case QMetaType::Bool: return TKind::Boolean;
    case QMetaType::Float:
    case QMetaType::Double: return TKind::Float;
    case QMetaType::QDateTime: return TKind::DateTime;
    case QMetaType::QString: return TKind::String;
    default: break;
  }
  // TCurrency is a registered user type with no fixed type id, so it is compared after the switch.
  if (value.metaType() == QMetaType::fromType<TCurrency>()) return TKind::Currency;
  if (ArrayCodec(value)) return TKind::Array;
  return TKind::None;
}

// An integer of the default's own width and signedness.
QVariant IntegerLike(const QVariant& like, quint32 number) {
  // The stored 32 bits are cut to the default's width: 0xFFFFFFFF becomes -1 for a Short default
  // and 65535 for a UShort one.
  const auto n = static_cast<qint32>(number);
  switch (like.typeId()) {
    case QMetaType::Char: return QVariant::fromValue(static_cast<char>(n));
    case QMetaType::SChar: return QVariant::fromValue(static_cast<signed char>(n));
    case QMetaType::UChar: return QVariant::fromValue(static_cast<uchar>(number));
    case QMetaType::Short: return QVariant::fromValue(static_cast<short>(n));
    case QMetaType::UShort: return QVariant::fromValue(static_cast<ushort>(number));
    case QMetaType::UInt: return QVariant::fromValue(number);
    default: return QVariant::fromValue(n);
  }
}

QVariant ReadData(const QVariant& like, const QString& name, const TRegData& data) {
  // Any kind stored as eight bytes needs binary data of exactly that length; otherwise the read
  // raises.
  auto binary8 = [&]() {
    if (data.Type != TRegDataType::Binary || data.Bytes.size() != 8) InvalidType(name);
    return data.Bytes.constData();
  };
  switch (KindOf(like)) {
    case TKind::Integer:
      if (data.Type != TRegDataType::Integer) InvalidType(name);
      return IntegerLike(like, data.Number);
    case TKind::Boolean:
      if (data.Type != TRegDataType::Integer) InvalidType(name);
      return QVariant(data.Number != 0);
    case TKind::Float: {
      const double value = qFromLittleEndian<double>(binary8());
      if (like.typeId() == QMetaType::Float) return QVariant(static_cast<float>(value));
      return QVariant(value);
    }
    case TKind::Currency: return QVariant::fromValue(TCurrency{qFromLittleEndian<qint64>(binary8())});
    case TKind::DateTime: return QVariant(FromDays(qFromLittleEndian<double>(binary8())));
    case TKind::String:
      if (data.Type != TRegDataType::String) InvalidType(name);
      return QVariant(data.Text);
    case TKind::Array: {
      const TArrayCodec* codec = ArrayCodec(like);
      // The capacity is the encoded size of the default. Longer data is rejected, and shorter data
      // fills the list only partly.
      const qsizetype capacity = codec->Encode(like).size();
      if (data.Type != TRegDataType::Binary || data.Bytes.size() > capacity) InvalidType(name);
      return codec->Decode(like, data.Bytes);
    }
    case TKind::None: break;
  }
  // Kind None, where the default has no stored form: the default comes back unchanged.
  return like;
}

// False for a type that has no stored form.
bool WriteData(const QVariant& value, TRegData& data) {
  switch (KindOf(value)) {
    case TKind::Integer:
      data.Type = TRegDataType::Integer;
      // Signed values keep their bit pattern, so -1 is stored as 0xFFFFFFFF and IntegerLike turns
      // it back into -1.
      data.Number = static_cast<quint32>(value.typeId() == QMetaType::UInt ? value.toUInt()
                                                                           : static_cast<quint32>(value.toInt()));
      return true;
    case TKind::Boolean:
      data.Type = TRegDataType::Integer;
      data.Number = value.toBool() ? 1 : 0;
      return true;
    case TKind::Float:
      data.Type = TRegDataType::Binary;
      // A float is widened to double; a read narrows it again when the default is a float.
      data.Bytes = DoubleBytes(value.toDouble());
      return true;
    case TKind::Currency:
      data.Type = TRegDataType::Binary;
      data.Bytes = Int64Bytes(value.value<TCurrency>().Scaled);
      return true;
    case TKind::DateTime:
      data.Type = TRegDataType::Binary;
      data.Bytes = DoubleBytes(ToDays(value.toDateTime()));
      return true;
    case TKind::String:
      data.Type = TRegDataType::String;
      data.Text = value.toString();
      return true;
    case TKind::Array:
      data.Type = TRegDataType::Binary;
      data.Bytes = ArrayCodec(value)->Encode(value);
      return true;
    case TKind::None: break;
  }
  return false;
}

}  // namespace

TRegRoot CurrentUserRoot() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // An empty or relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
  if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
  return TRegRoot{config + QStringLiteral("/Rowlens/registry")};
}

void SetRegistryProblemReporter(std::function<void(const QString&)> reporter) {
  Reporter() = std::move(reporter);
}

QVariant ReadRegistryValue(const TRegRoot& root, const QString& keyPath, const QString& valueName,
                           const QVariant& defaultValue) {
  // Every read loads the whole file again; nothing is cached between calls.
  const TRegStore store = LoadForReading(root);
  const TRegData* data = store.Value(keyPath, valueName);
  if (!data) return defaultValue;
  return ReadData(defaultValue, valueName, *data);
}

void WriteRegistryValue(const TRegRoot& root, const QString& keyPath, const QString& valueName,
                        const QVariant& value) {
  TRegData data;
  // Values with no stored form are dropped silently, before the file is locked.
  if (!WriteData(value, data)) return;
  try {
    // The lock covers load, change and save, so writers that take the same lock cannot interleave
    // and lose each other's values.
    const TRegStoreLock lock(root.FileName);
    TRegStore store = TRegStore::Load(root.FileName);
    if (store.Damaged()) {
      // Keep the damaged file for the user to look at; a fresh store replaces it.
      const QString aside = root.FileName + QStringLiteral(".damaged");
      // Any earlier copy is removed first, because the rename does not overwrite an existing file.
      QFile::remove(aside);
      QFile::rename(root.FileName, aside);
      store = TRegStore();
    }
    store.SetValue(keyPath, valueName, data);
    store.Save(root.FileName);
  } catch (const ERegStoreError& error) {
    // Store errors reach callers as ERegistryException, the same type a failed read raises.
    throw ERegistryException(QString::fromStdString(error.what()));
  }
}
