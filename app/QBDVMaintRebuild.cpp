#include "QBDVMaintRebuild.h"

#include <QEventLoop>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "base/qbdbbase.h"
#include "client/qbsession.h"
#include "client/qbtable.h"
#include "engine/qbsrrbld.h"

TRowlRebuildFollower::TRowlRebuildFollower(TqbTable& table, QProgressBar* bar, QPushButton* cancel,
                                           QWidget* window)
    : table_(table), bar_(bar), cancel_(cancel), window_(window) {
  if (cancel_ != nullptr) connect(cancel_, &QPushButton::clicked, this, &TRowlRebuildFollower::RequestCancel);
}

void TRowlRebuildFollower::Follow(TqbRebuildID rebuild) {
  rebuild_ = rebuild;
  finished_ = false;
  error_ = nullptr;
  status_ = TqbRebuildStatus{};
  if (cancel_ != nullptr) cancel_->setEnabled(rebuild != kNoRebuild);
  // A rebuild that ends at once (or never started) needs no event loop.
  Poll();
  if (!finished_ && error_ == nullptr && !WindowGone()) {
    QEventLoop loop;
    loop_ = &loop;
    QTimer timer;
    timer.setInterval(kPollInterval);
    connect(&timer, &QTimer::timeout, this, &TRowlRebuildFollower::Poll);
    // The view going away ends the wait; the rebuild goes on in the engine.
    QMetaObject::Connection gone;
    if (!window_.isNull()) gone = connect(window_, &QObject::destroyed, &loop, &QEventLoop::quit);
    timer.start();
    loop.exec();
    timer.stop();
    disconnect(gone);
    loop_ = nullptr;
  }
  if (cancel_ != nullptr) cancel_->setEnabled(false);
  if (error_ != nullptr) std::rethrow_exception(error_);
  // A rebuild that failed in the background must not look like success.
  if (finished_ && !cancelled_ && status_.ErrorCode != 0) CheckResult(status_.ErrorCode);
}

bool TRowlRebuildFollower::EndedCancelled() const {
  return finished_ && status_.ErrorCode == qbrcRebuildCancelled;
}

void TRowlRebuildFollower::Poll() {
  if (finished_ || error_ != nullptr) return;
  if (WindowGone()) {
    if (loop_ != nullptr) loop_->quit();
    return;
  }
  try {
    bool finished = false;
    CheckResult(table_.PollRebuildStatus(rebuild_, finished, status_));
    if (finished) {
      finished_ = true;
    } else if (bar_ != nullptr) {
      bar_->setValue(status_.PercentDone);
    }
  } catch (...) {
    // Nothing may leave a slot through the event loop; Follow raises it.
    error_ = std::current_exception();
  }
  if ((finished_ || error_ != nullptr) && loop_ != nullptr) loop_->quit();
}

void TRowlRebuildFollower::RequestCancel() {
  if (finished_ || cancelled_ || error_ != nullptr) return;
  if (cancel_ != nullptr) cancel_->setEnabled(false);
  TqbSession* session = table_.Session();
  if (session == nullptr) return;
  bool present = false;
  // An unknown rebuild has just ended; the next poll tells how.
  if (session->CancelRebuild(rebuild_, present) == 0 && present) cancelled_ = true;
}
