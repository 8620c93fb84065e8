#pragma once
// Typed access to the per-user settings store (see RegStore.h for the file):
// ReadRegistryValue and WriteRegistryValue pick the stored type from the
// variant's type, and the platform check that runs before anything else.
#include "RegCurrency.h"
#include "RegPlatform.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <stdexcept>

// A value that cannot be read with the type asked for, or a store that
// cannot be written.
class ERegistryException : public std::runtime_error {
 public:
  explicit ERegistryException(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The root a key path starts from: the store file that holds it.
struct TRegRoot {
  QString FileName;
};

// The current user's store: "$XDG_CONFIG_HOME/Rowlens/registry", where an
// unset or relative XDG_CONFIG_HOME means "~/.config".
TRegRoot CurrentUserRoot();

// Returns Default's type. Integers (8, 16, 32 bit) and Booleans read a dword,
// float, double, TCurrency and QDateTime an 8-byte binary, QString a string,
// QByteArray and QList<qint16/quint16/bool/qint32/quint32/float/double/
// TCurrency/QDateTime> binary data of at most the list's size in bytes. Any
// other type returns Default unread. A missing key or value returns Default;
// a value stored with another type raises ERegistryException.
QVariant ReadRegistryValue(const TRegRoot& root, const QString& keyPath, const QString& valueName,
                           const QVariant& defaultValue);

// Writes Value with the type rules above, creating the key when needed.
// Other types write nothing. Raises ERegistryException on a write failure.
void WriteRegistryValue(const TRegRoot& root, const QString& keyPath, const QString& valueName,
                        const QVariant& value);

// Where a damaged store is reported. It is reported once per damaged file
// version; until one is installed the report goes to the warning log.
void SetRegistryProblemReporter(std::function<void(const QString&)> reporter);
