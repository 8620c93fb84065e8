#pragma once
// Follows one engine rebuild to its end from a timer inside a local event
// loop: the window repaints and answers meanwhile, the progress bar shows
// the percentage done, and an optional Cancel button asks the engine to stop
// the rebuild. Main thread only; owns nothing it is given.
#include <QObject>
#include <QPointer>
#include <exception>

#include "engine/qblleng_types.h"

class QEventLoop;
class QProgressBar;
class QPushButton;
class QWidget;
class TqbTable;

class TRowlRebuildFollower : public QObject {
 public:
  // How often the status is asked for, in milliseconds.
  static constexpr int kPollInterval = 50;

  // `window` is watched: when it goes away the follower stops at once and
  // touches nothing of it again.
  TRowlRebuildFollower(TqbTable& table, QProgressBar* bar, QPushButton* cancel, QWidget* window);

  // Returns once the engine reports the rebuild finished (at once for
  // kNoRebuild). A poll's error is raised. The rebuild's own error code is
  // raised too, unless the user cancelled it.
  void Follow(TqbRebuildID rebuild);

  // The user asked to stop (the rebuild may have finished first).
  bool Cancelled() const { return cancelled_; }
  // The last rebuild followed ended because it was cancelled.
  bool EndedCancelled() const;
  // The watched window was destroyed while following.
  bool WindowGone() const { return window_.isNull(); }

 private:
  void Poll();
  void RequestCancel();

  TqbTable& table_;
  QPointer<QProgressBar> bar_;
  QPointer<QPushButton> cancel_;
  QPointer<QWidget> window_;
  QEventLoop* loop_ = nullptr;  // while Follow runs
  TqbRebuildID rebuild_ = 0;
  bool finished_ = false;
  bool cancelled_ = false;
  TqbRebuildStatus status_;
  std::exception_ptr error_;
};
