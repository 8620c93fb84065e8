#pragma once
// The text of an error as the user sees it. The dataset framework and the
// client layer put the name of the dataset that failed in front of their
// messages ("TblView: Cannot modify a read-only dataset"); those names are
// the program's own labels for its objects and mean nothing to the user, so
// every message shown goes through UserMessage first.
#include <QString>

// Message without the program's internal object names; the rest (the
// engine's words, its code) is kept as it is.
QString UserMessage(const QString& message);
