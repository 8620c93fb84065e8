#pragma once
// Single instance per user and display: a second start finds the running
// instance, asks it to show itself, hands it the paths and ends.
#include <QString>
#include <QStringList>

#include <stdexcept>

// A hand-off that could not be completed; its message is shown to the user
// and the process ends with exit status 1.
class EPrevInstError : public std::runtime_error {
 public:
  explicit EPrevInstError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The user gave up waiting for a running instance that does not answer: the
// start ends with exit status 1, nothing more to show.
class EPrevInstCancelled : public EPrevInstError {
 public:
  using EPrevInstError::EPrevInstError;
};

// Looks for a running instance whose main window answers to ClassName
// (compared without regard to case) and ID. Returns false when there is
// none: the caller goes on to become the running instance, and keeps other
// starts waiting until its main window listens (ReleaseStartupLock).
// Returns true once the paths in Args have been handed over and opened: the
// caller then ends with exit status 0. Raises std::runtime_error when
// ParamSeparator is empty or holds a character above code 32, and
// EPrevInstError when the hand-off fails. A running instance that is slow to
// answer (busy, or stopped for a while) is waited for as long as its
// connection lasts, never taken for absent; after a few seconds a box tells
// the user, whose Cancel raises EPrevInstCancelled.
bool CheckPreviousInstance(const QString& className, qint32 id, const QStringList& args);

// Lets starts that wait in CheckPreviousInstance go on; called once the
// running instance listens for them, and again harmlessly at exit.
void ReleaseStartupLock();
