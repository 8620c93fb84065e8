#pragma once
// The program's version text as the build reads it (ROWLENS_VERSION_FILE:
// key, tab, value per line, '#' starting a comment), so that a test never
// carries its own copy of the version to fall out of step with.
#include <QFile>
#include <QString>
#include <QStringList>

// The value of `key`, or a null string when the file or the key is missing.
inline QString VersionFileValue(const QString& key) {
  QFile file(QStringLiteral(ROWLENS_VERSION_FILE));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  for (QString line : lines) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (line.startsWith(QLatin1Char('#'))) continue;
    const qsizetype tab = line.indexOf(QLatin1Char('\t'));
    if (tab > 0 && line.left(tab) == key) return line.mid(tab + 1);
  }
  return {};
}

// The four numbers of a dotted version as the fixed part of the resource
// holds them: the first two in the high word, the last two in the low one.
struct TVersionWords {
  uint32_t High = 0, Low = 0;
};
inline TVersionWords VersionWordsOf(const QString& dotted) {
  const QStringList parts = dotted.split(QLatin1Char('.'));
  if (parts.size() != 4) return {};
  const auto part = [&](int i) { return parts[i].toUInt() & 0xFFFFu; };
  return {part(0) << 16 | part(1), part(2) << 16 | part(3)};
}
