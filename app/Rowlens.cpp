#include "Rowlens.h"

#include "PrevInst.h"
#include "PrevInstProtocol.h"
#include "RegSpecial.h"
#include "RowlData.h"
#include "RowlGlobal.h"
#include "RowlMainTst.h"
#include "RowlMainTstImages.h"
#include "RowlensApplication.h"
#include "base/qbsrmgr.h"

#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Used only by the screenshot script: the window saves a picture of itself
// to this file once it is up, and the program ends.
constexpr char kGrabEnv[] = "ROWLENS_GRAB_WINDOW_PNG";

void ScheduleGrab(QWidget* window) {
  const QString target = qEnvironmentVariable(kGrabEnv);
  if (target.isEmpty()) return;
  QTimer::singleShot(1500, window, [window, target] {
    const bool saved = window->grab().save(target, "PNG");
    std::fprintf(stderr, saved ? "Window saved to %s\n" : "Cannot save the window to %s\n", qPrintable(target));
    QCoreApplication::quit();
  });
}

}  // namespace

int RunRowlens(int argc, char** argv) {
  QStringList args;
  for (int index = 1; index < argc; ++index) args << QFile::decodeName(argv[index]);

  // The engine's files leave the engine's folder however the process ends
  // from here on, unless a refused start clears the flag.
  struct TDeleteEngineFilesAtExit {
    ~TDeleteEngineFilesAtExit() { DeleteEngineFiles(); }
  } deleteEngineFiles;

  const QString platformProblem = CheckPlatform();
  if (!platformProblem.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(platformProblem));
    return 1;
  }

  // The toolkit sees no command-line options: every parameter is a table path.
  int toolkitArgc = 1;
  TRowlApplication app(toolkitArgc, argv);
  QApplication::setApplicationName(QStringLiteral("Rowlens"));
  QApplication::setWindowIcon(ApplicationIcon());
  // Ties the windows to the installed desktop entry (its icon and name in
  // the task bar).
  QGuiApplication::setDesktopFileName(QStringLiteral("rowlens"));

  // Every message table is loaded now, before any engine object exists: a
  // broken one stops the start here rather than turning the program's first
  // error report into another error.
  try {
    QBLoadStringTables();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    QMessageBox::critical(nullptr, QStringLiteral("Rowlens"), QString::fromUtf8(error.what()));
    return 1;
  }

  if (!CheckCommandLine(args)) return 1;
  InitGlobalSettings();

  ParamSeparator = QStringLiteral("\r\n");
  try {
    if (CheckPreviousInstance(QString::fromLatin1(kMainWindowClassName), AppID, args)) return 0;
  } catch (const EPrevInstCancelled& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    QMessageBox::critical(nullptr, QStringLiteral("Rowlens"), QString::fromUtf8(error.what()));
    return 1;
  }

  QApplication::setApplicationDisplayName(QStringLiteral("Rowlens"));
  SetRegistryProblemReporter([](const QString& message) {
    QMessageBox::warning(QApplication::activeWindow(), QStringLiteral("Rowlens"), message);
  });
  // The data module outlives the window, whose views' datasets use its
  // session.
  std::unique_ptr<TDMQBVData> data;
  try {
    data = std::make_unique<TDMQBVData>();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    QMessageBox::critical(nullptr, QStringLiteral("Rowlens"), QString::fromUtf8(error.what()));
    return 1;
  }
  TFrmRowlMainTst window(data.get(), args);
  window.show();
  if (!window.ListensForNewStarts())
    QMessageBox::warning(&window, QStringLiteral("Rowlens"),
                         QStringLiteral("Another program holds the socket %1.\nLater starts of Rowlens cannot reach "
                                        "this window and will open windows of their own.")
                             .arg(PrevInstSocketPath()));
  ScheduleGrab(&window);
  const int status = app.exec();
  ReleaseStartupLock();
  return status;
}
