// The table view on a large table, offscreen: the time from the open to the
// first screen of rows, to the last record (Ctrl+End), to a thumb dropped in
// the middle of the scroll bar, and a few moves in between, each with the
// records the view read from the engine to get there. The grid should read
// the rows it shows plus a small margin, whatever the table's size.
//
//   app_grid_bench TABLE.QB2 [--repeat N]
//
// The table is made once with `qbtool demo DIR --rows 10000000`; it is not
// part of the build. Settings go to a scratch folder, never the user's.
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBGrid.h"
#include "QBDVMain.h"
#include "RowlData.h"
#include "RowlGlobal.h"
#include "RowlMainTst.h"
#include "RowlensApplication.h"
#include "client/qbtable.h"

namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// The process's CPU time in ms: on a loaded machine the wall time mostly
// measures the wait for a processor, this the work done.
double CpuMillis() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// One step's figures over the repetitions.
struct TFigure {
  std::string Name;
  std::vector<double> Times;
  std::vector<double> Cpu;
  std::vector<long long> Reads;
  int Rows = 0;
  long long Id = -1;  // the current record's ID field afterwards, where there is one
};

// Paints the grid now, as the window system would after the step.
void Show(TDBGrid* grid) {
  QApplication::processEvents();
  grid->viewport()->repaint();
}

void Key(TDBGrid* grid, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(grid, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(grid, &release);
}

void DropThumb(TDBGrid* grid, double fraction) {
  QScrollBar* bar = grid->verticalScrollBar();
  bar->setSliderDown(true);
  bar->setSliderPosition(static_cast<int>(fraction * bar->maximum()));
  bar->setSliderDown(false);  // signals the release the grid acts on
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TABLE.QB2 [--repeat N]\n", argv[0]);
    return 2;
  }
  const QString table = QString::fromLocal8Bit(argv[1]);
  int repeat = 5;
  for (int i = 2; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));

  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path() + "/run"));
  QDir().mkpath(home.path() + "/config");
  QDir().mkpath(home.path() + "/run");
  QFile::setPermissions(home.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QApplication app(argc, argv);
  InitGlobalSettings();
  SetErrorReporter([](const QString& text) { std::fprintf(stderr, "error: %s\n", qPrintable(text)); });

  std::vector<TFigure> figures;
  auto figure = [&](const std::string& name) -> TFigure& {
    for (TFigure& f : figures)
      if (f.Name == name) return f;
    figures.push_back(TFigure{name, {}, {}, {}, 0});
    return figures.back();
  };
  long long recordCount = 0;

  for (int run = 0; run < repeat; ++run) {
    auto data = std::make_unique<TDMQBVData>();
    const Clock::time_point opened = Clock::now();
    const double openedCpu = CpuMillis();
    auto window = std::make_unique<TFrmRowlMainTst>(data.get(), QStringList{table});
    window->resize(1000, 700);
    window->show();
    auto* view = dynamic_cast<TFrmQBDVMain*>(window->ActiveView());
    if (view == nullptr) {
      std::fprintf(stderr, "the table did not open: %s\n", qPrintable(table));
      return 1;
    }
    TDBGrid* grid = view->DBGridTable();
    TqbTable& t = view->TblView();
    Show(grid);
    {
      TFigure& f = figure("open to first screen");
      f.Times.push_back(Millis(opened));
      f.Cpu.push_back(CpuMillis() - openedCpu);
      f.Reads.push_back(t.RecordsRead());
      f.Rows = grid->VisibleRows();
    }
    recordCount = t.RecordCount();
    grid->setFocus();

    // A step: its time until painted and the records it read.
    auto step = [&](const std::string& name, const std::function<void()>& action) {
      const long long before = t.RecordsRead();
      const Clock::time_point start = Clock::now();
      const double startCpu = CpuMillis();
      action();
      Show(grid);
      TFigure& f = figure(name);
      f.Times.push_back(Millis(start));
      f.Cpu.push_back(CpuMillis() - startCpu);
      f.Reads.push_back(t.RecordsRead() - before);
      f.Rows = grid->VisibleRows();
      if (const dataset::Field* id = t.FindField("ID")) f.Id = id->AsInteger();
    };
    step("page down", [&] { Key(grid, Qt::Key_PageDown); });
    step("arrow down", [&] { Key(grid, Qt::Key_Down); });
    step("wheel down", [&] {
      QWheelEvent wheel(QPointF(50, 50), grid->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(grid->viewport(), &wheel);
    });
    step("Ctrl+End (last record)", [&] { Key(grid, Qt::Key_End, Qt::ControlModifier); });
    step("Ctrl+Home (first record)", [&] { Key(grid, Qt::Key_Home, Qt::ControlModifier); });
    step("thumb to the middle, natural order", [&] { DropThumb(grid, 0.5); });
    step("thumb to 90%, natural order", [&] { DropThumb(grid, 0.9); });
    step("switch to index LASTNAME", [&] { view->SelectIndexFields(QStringLiteral("LASTNAME")); });
    step("thumb to the middle, LASTNAME order", [&] { DropThumb(grid, 0.5); });
    step("Ctrl+End, LASTNAME order", [&] { Key(grid, Qt::Key_End, Qt::ControlModifier); });

    const Clock::time_point closing = Clock::now();
    const double closingCpu = CpuMillis();
    window.reset();
    data.reset();
    figure("close").Times.push_back(Millis(closing));
    figure("close").Cpu.push_back(CpuMillis() - closingCpu);
    figure("close").Reads.push_back(0);
  }

  std::printf("table %s: %lld records, %d repetitions, median times\n", qPrintable(table), recordCount, repeat);
  std::printf("%-38s %10s %11s %11s %13s %10s %10s\n", "step", "ms (first)", "ms (median)", "CPU ms (med)",
              "records read", "rows shown", "ID after");
  for (const TFigure& f : figures) {
    const long long most = f.Reads.empty() ? 0 : *std::max_element(f.Reads.begin(), f.Reads.end());
    std::printf("%-38s %10.2f %11.2f %11.2f %13lld %10d %10lld\n", f.Name.c_str(),
                f.Times.empty() ? 0 : f.Times.front(), Median(f.Times), Median(f.Cpu), most, f.Rows, f.Id);
  }
  std::printf("(records read: the most of any repetition, counted by the view's dataset; a demo table's IDs\n"
              " count its records in the natural order, so ID / records is where a position really is)\n");
  return 0;
}
