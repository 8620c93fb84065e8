/*
 * Keeps the storage layer's collation locale in the settings store: LoadCollationLocale hands the
 * stored name to the storage layer, and SaveCollationLocale writes back whichever locale is then
 * in force.
 */
#include "RowlCollation.h"

#include "RegSpecial.h"
#include "RowlGlobal.h"
#include "storage/qblldict_collate.h"

QString LoadCollationLocale() {
  const QString stored = ReadRegistryValue(CurrentUserRoot(), RegistryKeyPath,
                                           QString::fromLatin1(kCollationLocaleValue), QString())
                             .toString();
  // An empty name asks the storage layer for the user's locale; a missing value also arrives here
  // as the empty default.
  if (stored.isEmpty() || !QBSetCollationLocale(stored.toStdString()))
    QBSetCollationLocale("");  // the user's locale
  return QString::fromStdString(QBCollationLocale());
}

void SaveCollationLocale() {
  WriteRegistryValue(CurrentUserRoot(), RegistryKeyPath, QString::fromLatin1(kCollationLocaleValue),
                     QString::fromStdString(QBCollationLocale()));
}
