// The program body itself, run in this process once per command line: a
// refused command line shows the help text and ends with status 1; an
// accepted one opens the main window and ends with status 0 when it closes.
// A file with the right extension that is no table still opens the window,
// and a box names the file and says why it could not be opened.
// A helper started with each application object answers the help box and
// closes the window, as a user would.
#include "Rowlens.h"
#include "RowlCommandLine.h"
#include "RowlEngineFiles.h"
#include "RowlMainTst.h"
#include "base/qbresource.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

namespace {

QStringList g_seen;  // what the helper met: "box:<text>" or "window"

void StartUserStandIn() {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, qApp, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      g_seen << QStringLiteral("box:") + box->text();
      box->accept();
      return;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<TFrmRowlMainTst*>(widget) && widget->isVisible()) {
        g_seen << QStringLiteral("window");
        widget->close();
      }
    }
  });
  timer->start(50);
}
Q_COREAPP_STARTUP_FUNCTION(StartUserStandIn)

int Run(const QStringList& args) {
  std::vector<std::string> storage{"Rowlens"};
  for (const QString& arg : args) storage.push_back(QFile::encodeName(arg).toStdString());
  std::vector<char*> argv;
  for (std::string& item : storage) argv.push_back(item.data());
  argv.push_back(nullptr);
  g_seen.clear();
  DeleteEngineFilesOnExit = true;
  return RunRowlens(static_cast<int>(storage.size()), argv.data());
}

}  // namespace

int main() {
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
  QDir(home.path()).mkdir(QStringLiteral("folder.QB2"));
  for (const char* name : {"T.QB2", "notes.txt"}) QFile(home.filePath(QLatin1String(name))).open(QIODevice::WriteOnly);
  // A real table: DEMO.QB2 in the folder "demo".
  if (QProcess::execute(QStringLiteral(QBTOOL_PATH), {QStringLiteral("demo"), home.filePath(QStringLiteral("demo")),
                                                      QStringLiteral("--rows"), QStringLiteral("3")}) != 0) {
    std::printf("FAIL: qbtool demo\n");
    return 1;
  }
  const QString demo = home.filePath(QStringLiteral("demo/DEMO.QB2"));

  struct Case {
    const char* name;
    QStringList args;
    int status;
    QStringList seen;  // each entry of what the helper met starts with the one here
  };
  const QString help = QStringLiteral("box:") + kCommandLineHelp;
  const QString cannotOpen = QStringLiteral("box:Cannot open the table \"%1\":\n");
  const Case cases[] = {
      {"no parameters", {}, 1, {help}},
      {"a folder", {home.filePath(QStringLiteral("folder.QB2"))}, 1, {help}},
      {"a missing file", {home.filePath(QStringLiteral("missing.QB2"))}, 1, {help}},
      {"another extension", {home.filePath(QStringLiteral("notes.txt"))}, 1, {help}},
      {"a table", {demo}, 0, {QStringLiteral("window")}},
      {"no table", {home.filePath(QStringLiteral("T.QB2"))}, 0,
       {cannotOpen.arg(home.filePath(QStringLiteral("T.QB2"))), QStringLiteral("window")}},
      {"a table and no table", {home.filePath(QStringLiteral("T.QB2")), demo}, 0,
       {cannotOpen.arg(home.filePath(QStringLiteral("T.QB2"))), QStringLiteral("window")}},
  };
  int failures = 0;

  // First of all runs: a broken message table stops the start with its
  // message, before the command line is even looked at. (Tables that loaded
  // stay loaded for the rest of the process, so this cannot come later.)
  {
    static const uint8_t kNotATable[] = {'S', 'T', 'R', '1'};
    QBRegisterResource("QB_CLIENT_STRINGS", kNotATable);
    const int status = Run({home.filePath(QStringLiteral("T.QB2"))});
    QBUnregisterResource("QB_CLIENT_STRINGS");
    const bool ok = status == 1 && g_seen == QStringList{QStringLiteral("box:Invalid TPString resource")};
    std::printf("%s: a broken message table stops the start (status %d, saw %s)\n", ok ? "PASS" : "FAIL", status,
                qPrintable(g_seen.join(QStringLiteral(" | "))));
    failures += ok ? 0 : 1;
  }

  for (const Case& c : cases) {
    const int status = Run(c.args);
    bool ok = status == c.status && g_seen.size() == c.seen.size();
    for (qsizetype i = 0; ok && i < g_seen.size(); ++i) ok = g_seen.at(i).startsWith(c.seen.at(i));
    std::printf("%s: %s (status %d, saw %s)\n", ok ? "PASS" : "FAIL", c.name, status,
                qPrintable(g_seen.join(QStringLiteral(" | "))));
    failures += ok ? 0 : 1;
  }
  // Only the accepted start saved its settings.
  const bool saved = QFile::exists(home.path() + QStringLiteral("/config/Rowlens/registry"));
  std::printf("%s: settings saved by the accepted start\n", saved ? "PASS" : "FAIL");
  failures += saved ? 0 : 1;
  return failures == 0 ? 0 : 1;
}
