/*
 * Translates the stored grid-font attributes to and from the toolkit's QFont and QColor. ToFont
 * and Assign carry the face, size, styles and pitch both ways, while Assign leaves the colour and
 * character set alone. ToColor reads Color either as a packed RGB value or, when the flag bit is
 * set, as a system colour index mapped onto the application palette.
 */
#include "RowlGridFont.h"

#include <QGuiApplication>
#include <QPalette>

// Adding 36, half of 72, rounds to the nearest pixel: 10 points gives (960 + 36) / 72 = 13, so
// -13.
int TGridFont::Height() const { return -((Size * 96 + 36) / 72); }

QFont TGridFont::ToFont() const {
  QFont font(Name);
  font.setPointSize(Size > 0 ? Size : 8);
  font.setBold(Bold);
  font.setItalic(Italic);
  font.setUnderline(UnderLine);
  font.setStrikeOut(StrikeOut);
  if (Pitch == 2) font.setFixedPitch(true);
  return font;
}

void TGridFont::Assign(const QFont& font) {
  Name = font.family();
  // A font sized in pixels reports a point size of -1, so the stored size is kept in that case.
  if (font.pointSize() > 0) Size = font.pointSize();
  Bold = font.bold();
  Italic = font.italic();
  UnderLine = font.underline();
  StrikeOut = font.strikeOut();
  // A variable pitch (1) survives a non-fixed font; only a stored fixed pitch is reset to default.
  if (font.fixedPitch())
    Pitch = 2;
  else if (Pitch == 2)
    Pitch = 0;
}

QColor TGridFont::ToColor() const {
  // The low byte is red: 0x00336699 gives red 0x99, green 0x66 and blue 0x33.
  if ((Color & kSystemColor) == 0)
    return QColor(Color & 0xFF, (Color >> 8) & 0xFF, (Color >> 16) & 0xFF);
  // The system colours a grid's text may sensibly use; others read as text.
  const QPalette palette = QGuiApplication::palette();
  switch (Color & 0xFF) {
    case 5: return palette.color(QPalette::Base);             // window background
    case 9: return palette.color(QPalette::ToolTipText);      // caption text
    case 13: return palette.color(QPalette::Highlight);       // highlight
    case 14: return palette.color(QPalette::HighlightedText); // highlighted text
    case 17: return palette.color(QPalette::PlaceholderText); // grey text
    case 18: return palette.color(QPalette::ButtonText);      // button text
    default: return palette.color(QPalette::Text);            // window text
  }
}
