#pragma once
// The collation locale that text keys of every table sort by. Tables do not
// record it, so the program keeps its own: the settings value
// "CollationLocale" under the settings key. The first start uses the
// user's locale and stores it with the other settings when the window
// ends; from then on the stored one is used, so that a later change of the
// user's locale does not leave the indexes the program wrote out of order.
#include <QString>

inline constexpr char kCollationLocaleValue[] = "CollationLocale";

// Gives the stored locale to the storage layer; without one, or with one
// that cannot be used, the user's locale is in force. Returns the locale in
// force. Raises ERegistryException for a value of another type.
QString LoadCollationLocale();

// Stores the locale in force. Raises ERegistryException on a write failure.
void SaveCollationLocale();
