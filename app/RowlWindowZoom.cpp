#include "RowlWindowZoom.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRubberBand>
#include <QScreen>
#include <QThread>
#include <QWidget>

namespace {

constexpr int kDurationMs = 180;

QRect GlobalBounds(const QWidget* widget) {
  if (widget->isWindow()) return widget->frameGeometry();
  return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// The surroundings the effect starts from or returns to: the control's
// owner, else the active window when that is another one, else the desktop.
QRect ReferenceBounds(const QWidget* control) {
  if (const QWidget* owner = control->parentWidget()) return GlobalBounds(owner);
  const QWidget* active = QApplication::activeWindow();
  if (active && active != control) return GlobalBounds(active);
  if (const QScreen* screen = control->screen()) return screen->virtualGeometry();
  return QRect();
}

}  // namespace

void AnimateWindowZoom(QWidget* control, bool opening) {
  if (!control) return;
  const QRect reference = ReferenceBounds(control);
  const QRect small(reference.left() + reference.width() / 2, reference.top() + reference.height() / 2, 1, 1);
  const QRect large = GlobalBounds(control);

  // A frame of its own, so the control keeps its size constraints meanwhile.
  auto* band = new QRubberBand(QRubberBand::Rectangle);
  band->setAttribute(Qt::WA_TransparentForMouseEvents);
  band->setGeometry(opening ? small : large);
  band->show();
  auto* animation = new QPropertyAnimation(band, "geometry", band);
  animation->setDuration(kDurationMs);
  animation->setStartValue(opening ? small : large);
  animation->setEndValue(opening ? large : small);
  QObject::connect(animation, &QPropertyAnimation::finished, band, &QObject::deleteLater);
  animation->start();
  if (opening) return;

  // Closing runs to its end before the control goes away; no event loop is
  // started, so this is safe while the program is shutting down.
  QPointer<QRubberBand> bandAlive(band);
  QPointer<QPropertyAnimation> running(animation);
  QElapsedTimer clock;
  clock.start();
  while (running && running->state() == QAbstractAnimation::Running && clock.elapsed() < kDurationMs * 3) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QThread::msleep(10);
  }
  if (running) running->stop();
  delete bandAlive.data();
}
