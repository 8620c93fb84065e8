// The export and import wizards on a large table, offscreen, beside qbtool
// doing the same work on the same table and file: the wizards' own code
// paths (the dataset, the dual list's choice, the progress bar and the
// repaints of a long run) against the command-line tool that talks to the
// engine directly. Each figure is a wall time and a CPU time (on a loaded
// machine the wall time mostly measures the wait for a processor); the
// ratios wizard / qbtool are what count.
//
//   app_exchange_bench DEMO.QB2 QBTOOL [--scratch DIR]
//
// DEMO.QB2 is made once with `qbtool demo DIR --rows 1000000`. The scratch
// folder (a temporary one by default) receives the files and two emptied
// copies of the table, so the table itself is only read.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>
#include <exception>
#include <memory>
#include <string>

#include "DualList.h"
#include "DualListBox.h"
#include "QBDVMain.h"
#include "QBXExport.h"
#include "QBXImport.h"
#include "RowlData.h"
#include "RowlGlobal.h"
#include "RowlMainTst.h"
#include "RowlensApplication.h"
#include "client/qbtable.h"

namespace {

QString gQbtool;

struct TTimes {
  double Wall = -1;  // ms; negative when the run failed
  double Cpu = 0;    // ms
};

double CpuMillis(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Runs qbtool; its times, the wall time negative when it failed.
TTimes Qbtool(const QStringList& args) {
  QProcess process;
  QElapsedTimer clock;
  const double cpu = CpuMillis(RUSAGE_CHILDREN);
  clock.start();
  process.start(gQbtool, args);
  if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    std::fprintf(stderr, "qbtool %s failed: %s\n", qPrintable(args.join(' ')),
                 process.readAllStandardError().constData());
    return {};
  }
  return {static_cast<double>(clock.nsecsElapsed()) / 1e6, CpuMillis(RUSAGE_CHILDREN) - cpu};
}

// Accepts the message box a wizard ends with.
class TBoxCloser {
 public:
  TBoxCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
    });
    timer_.start(10);
  }

 private:
  QTimer timer_;
};

// The main window with one table open in a tab, as the user has it before
// choosing Export or Import.
struct TOpenTable {
  std::unique_ptr<TDMQBVData> Data = std::make_unique<TDMQBVData>();
  std::unique_ptr<TFrmRowlMainTst> Window;
  TFrmQBDVMain* View = nullptr;

  explicit TOpenTable(const QString& path) {
    Window = std::make_unique<TFrmRowlMainTst>(Data.get(), QStringList{path});
    Window->resize(900, 600);
    Window->show();
    View = dynamic_cast<TFrmQBDVMain*>(Window->ActiveView());
    QApplication::processEvents();
  }
  ~TOpenTable() {
    Window.reset();
    Data.reset();
  }
};

// Runs the wizard's Execute; its times, the wall time negative on failure.
TTimes RunWizard(TFrmQBXWizard& form) {
  TBoxCloser boxes;
  QElapsedTimer clock;
  const double cpu = CpuMillis(RUSAGE_SELF);
  clock.start();
  try {
    form.Execute();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wizard failed: %s\n", e.what());
    return {};
  }
  return {static_cast<double>(clock.nsecsElapsed()) / 1e6, CpuMillis(RUSAGE_SELF) - cpu};
}

qint64 FileSize(const QString& path) { return QFileInfo(path).size(); }

bool SameFile(const QString& a, const QString& b) {
  QFile fa(a), fb(b);
  if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size()) return false;
  while (!fa.atEnd())
    if (fa.read(1 << 20) != fb.read(1 << 20)) return false;
  return true;
}

void Report(const char* what, const TTimes& wizard, const TTimes& tool) {
  std::printf("%-7s wall: wizard %8.0f ms, qbtool %8.0f ms, ratio %.2f;   CPU: wizard %8.0f ms, qbtool %8.0f ms, "
              "ratio %.2f\n",
              what, wizard.Wall, tool.Wall, tool.Wall > 0 ? wizard.Wall / tool.Wall : 0.0, wizard.Cpu, tool.Cpu,
              tool.Cpu > 0 ? wizard.Cpu / tool.Cpu : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DEMO.QB2 QBTOOL [--scratch DIR]\n", argv[0]);
    return 2;
  }
  const QString table = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
  gQbtool = QString::fromLocal8Bit(argv[2]);
  QString scratchPath;
  for (int i = 3; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--scratch") scratchPath = QString::fromLocal8Bit(argv[i + 1]);
  QTemporaryDir temporary(scratchPath.isEmpty() ? QDir::tempPath() + "/app_exchange_bench-XXXXXX"
                                                : scratchPath + "/app_exchange_bench-XXXXXX");
  const QDir scratch(temporary.path());

  qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.filePath("config")));
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch.filePath("run")));
  scratch.mkpath("config");
  scratch.mkpath("run");
  QFile::setPermissions(scratch.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QApplication app(argc, argv);
  InitGlobalSettings();
  SetErrorReporter([](const QString& text) { std::fprintf(stderr, "error: %s\n", qPrintable(text)); });

  // --- export: every field, a names line, UTF-8, ";"
  const QString toolCsv = scratch.filePath("qbtool.csv"), wizardCsv = scratch.filePath("wizard.csv");
  const TTimes toolExport = Qbtool({"export", table, toolCsv, "--separator", ";", "--header"});
  TTimes wizardExport;
  qint64 exported = 0;
  {
    TOpenTable open(table);
    if (open.View == nullptr) {
      std::fprintf(stderr, "the table did not open: %s\n", qPrintable(table));
      return 1;
    }
    TFrmQBXExport form;
    if (!form.OpenFor(open.View->TblView(), table)) return 1;
    form.EditExportFile->setText(wizardCsv);
    form.CheckBoxFieldnamesIncluded->setChecked(true);
    form.SetEncoding(TTextEncoding::Utf8);
    form.DualListFields->IncludeAll();
    form.show();
    wizardExport = RunWizard(form);
    exported = form.Count();
  }
  std::printf("table %s: %lld records exported, %lld bytes; the two files are %s\n", qPrintable(table),
              static_cast<long long>(exported), static_cast<long long>(FileSize(wizardCsv)),
              SameFile(toolCsv, wizardCsv) ? "equal" : "DIFFERENT");

  // --- import: the same file into two emptied copies of the table; the
  // auto-increment column is left to the engine (the names line maps it for
  // qbtool, a reserved column skips it in the wizard), so both import every
  // other column.
  const QString toolCopy = scratch.filePath("TOOLCOPY.QB2"), wizardCopy = scratch.filePath("WIZCOPY.QB2");
  const QString importCsv = scratch.filePath("import.csv");
  {
    // The file without the ID column, written by the wizard.
    TOpenTable open(table);
    TFrmQBXExport form;
    if (open.View == nullptr || !form.OpenFor(open.View->TblView(), table)) return 1;
    form.EditExportFile->setText(importCsv);
    form.CheckBoxFieldnamesIncluded->setChecked(true);
    form.SetEncoding(TTextEncoding::Utf8);
    form.DualListFields->IncludeAll();
    form.DualListFields->ListRight()->setCurrentRow(0);  // ID
    form.DualListFields->ExcludeSelected();
    if (RunWizard(form).Wall < 0) return 1;
  }
  for (const QString& copy : {toolCopy, wizardCopy}) {
    if (!QFile::copy(table, copy) || Qbtool({"empty", copy}).Wall < 0) return 1;
  }
  const TTimes toolImport = Qbtool({"import", toolCopy, importCsv, "--separator", ";", "--header"});
  TTimes wizardImport;
  qint64 imported = 0;
  {
    TOpenTable open(wizardCopy);
    TFrmQBXImport form;
    if (open.View == nullptr || !form.OpenFor(open.View->TblView(), wizardCopy)) return 1;
    open.View->TblView().Close();  // as the Import command does while the wizard is open
    form.SetImportFile(importCsv);
    form.SetEncoding(TTextEncoding::Utf8);
    form.CheckBoxFieldnamesIncluded->setChecked(true);
    form.DualListFields->IncludeAll();
    form.show();
    wizardImport = RunWizard(form);
    imported = form.Count();
  }
  std::printf("imported %lld records by the wizard (%s the export)\n", static_cast<long long>(imported),
              imported == exported ? "as many as" : "NOT as many as");
  std::printf("\n");
  Report("export", wizardExport, toolExport);
  Report("import", wizardImport, toolImport);
  return wizardExport.Wall < 0 || toolExport.Wall < 0 || wizardImport.Wall < 0 || toolImport.Wall < 0 ? 1 : 0;
}
