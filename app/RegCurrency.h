#pragma once
// A fixed-point currency amount: the value times 10000 in 64 bits, stored as
// eight bytes of binary data.
#include <QList>
#include <QMetaType>

struct TCurrency {
  qint64 Scaled = 0;
  friend bool operator==(const TCurrency& a, const TCurrency& b) { return a.Scaled == b.Scaled; }
};
Q_DECLARE_METATYPE(TCurrency)
