/*
 * Sends error text to one place: ReportError passes it through UserMessage, then to the reporter
 * set by SetErrorReporter, else to a message box when a widget application runs, else to standard
 * error. TRowlApplication::notify turns exceptions from event handling into such reports.
 */
#include "RowlensApplication.h"

#include "RowlUserMessage.h"

#include <QMessageBox>

#include <cstdio>
#include <exception>

namespace {
// A function-local static, so the reporter exists before anyone sets it and starts out empty.
std::function<void(const QString&)>& Reporter() {
  static std::function<void(const QString&)> reporter;
  return reporter;
}
}  // namespace

void SetErrorReporter(std::function<void(const QString&)> reporter) { Reporter() = std::move(reporter); }

void ReportError(const QString& text) {
  const QString message = UserMessage(text);
  if (Reporter()) {
    Reporter()(message);
  } else if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Rowlens"), message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(message));
  }
}

bool TRowlApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ReportError(QString::fromUtf8(error.what()));
  } catch (...) {
    ReportError(QStringLiteral("An unexpected error occurred."));
  }
  // Reached only after an exception, and the event counts as not handled.
  return false;
}
