#pragma once
// The application object and its error report: an exception that leaves an
// event handler is shown to the user and the program keeps running.
#include <QApplication>
#include <QString>

#include <functional>

class TRowlApplication : public QApplication {
 public:
  TRowlApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

// Shows Message as an error of the program (by default in a message box),
// without the program's internal object names (UserMessage).
void ReportError(const QString& message);
// Replaces where ReportError goes; an empty function restores the default.
void SetErrorReporter(std::function<void(const QString&)> reporter);
