#pragma once
// The grid font shared by every table view: the attributes stored in the
// settings, and their translation to the toolkit's font and colour.
#include <QColor>
#include <QFont>
#include <QString>

struct TGridFont {
  static constexpr quint32 kSystemColor = 0x80000000u;  // plus a system colour index
  static constexpr quint32 kWindowText = kSystemColor + 8;

  quint8 CharSet = 1;  // the default character set
  quint32 Color = kWindowText;
  QString Name = QStringLiteral("MS Sans Serif");
  quint8 Pitch = 0;  // 0 default, 1 variable, 2 fixed
  int Size = 8;      // points
  bool Bold = false;
  bool Italic = false;
  bool UnderLine = false;
  bool StrikeOut = false;

  // The height in pixels at 96 dots per inch, negative as character heights
  // are given (8 points: -11).
  int Height() const;
  QFont ToFont() const;
  // Takes face, size, styles and pitch from Font; colour and character set stay.
  void Assign(const QFont& font);
  // The colour the text is drawn in: explicit 0x00BBGGRR, or a system colour.
  QColor ToColor() const;

  friend bool operator==(const TGridFont&, const TGridFont&) = default;
};
