// The pictures of the dual list's buttons, drawn from simple shapes: single
// and double arrows in four directions, each as a normal and a disabled image
// side by side.
#include "DualList.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

namespace {

constexpr int kSide = 16;

// One or two arrow heads pointing right, drawn on a 16-pixel square, then
// turned to the wanted direction.
void DrawArrows(QPainter& painter, int heads, int quarterTurns, const QColor& fill, const QColor& edge) {
  painter.save();
  QTransform turn;
  turn.translate(kSide / 2.0, kSide / 2.0).rotate(90.0 * quarterTurns).translate(-kSide / 2.0, -kSide / 2.0);
  painter.setTransform(turn, true);
  QPainterPath path;
  const qreal width = 6.0;
  const qreal start = heads == 1 ? 5.0 : 2.0;
  for (int h = 0; h < heads; ++h) {
    const qreal x = start + h * width;
    path.moveTo(x, 2.5);
    path.lineTo(x + width, 8.0);
    path.lineTo(x, 13.5);
    path.closeSubpath();
  }
  painter.setPen(QPen(edge, 1.0));
  painter.setBrush(fill);
  painter.drawPath(path);
  painter.restore();
}

}  // namespace

QPixmap DualListGlyph(const QString& name) {
  struct Shape {
    const char* Name;
    int Heads;
    int QuarterTurns;  // from pointing right, clockwise
  };
  static constexpr Shape kShapes[] = {
      {"ARR1RIGHT", 1, 0}, {"ARR2RIGHT", 2, 0}, {"ARR1LEFT", 1, 2},
      {"ARR2LEFT", 2, 2},  {"ARRUP", 1, 3},     {"ARRDOWN", 1, 1},
  };
  for (const Shape& shape : kShapes) {
    if (name.compare(QLatin1String(shape.Name), Qt::CaseInsensitive) != 0) continue;
    QPixmap picture(2 * kSide, kSide);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    DrawArrows(painter, shape.Heads, shape.QuarterTurns, QColor(0, 128, 128), QColor(0, 64, 64));
    painter.translate(kSide, 0);
    DrawArrows(painter, shape.Heads, shape.QuarterTurns, QColor(192, 192, 192), QColor(128, 128, 128));
    return picture;
  }
  return {};
}
