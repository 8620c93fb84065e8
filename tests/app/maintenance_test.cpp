// The table maintenance commands on a real engine and the demo table, in a
// small stand-in view that holds the two datasets and the top row's
// controls: the questions, Empty putting an empty table in place, Pack and
// Reindex reopening the view in its index order, a cancelled pack, the
// window painting while a rebuild runs, and engine failures. The engine is
// the real one, watched (and for some cases steered) through a subclass.
#include "FakeTableView.h"
#include "QBDVMaint.h"
#include "base/qbdbbase.h"
#include "client/qbclient.h"
#include "client/qbdatabase.h"
#include "client/qbsession.h"
#include "client/qbtable.h"
#include "engine/qbsreng.h"
#include "engine/qbsrrbld.h"
#include "qbtool_run.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>
#include <stdexcept>

namespace {

// The real engine, watched: it keeps the last status it handed out and
// whether a started rebuild was seen running. With FakeReindex set, a
// reindex is simulated (four polls from 0 to 75 percent, then finished)
// and the index numbers asked for are kept. FailPack makes a pack refuse
// to start; FailInBackground makes a simulated rebuild end in an error;
// FailOpenAfterRebuild refuses every table open once a rebuild has ended.
class WatchedEngine : public TqbServerEngine {
 public:
  TqbResultCode TableEmpty(TqbDatabaseID database, TqbCursorID cursor, const std::string& tableName) override {
    if (OnEmpty) OnEmpty();
    if (FailEmpty != 0) return FailEmpty;
    return TqbServerEngine::TableEmpty(database, cursor, tableName);
  }
  TqbResultCode TablePack(TqbDatabaseID database, const std::string& tableName, TqbRebuildID& rebuild) override {
    if (FailPack != 0) {
      rebuild = static_cast<TqbRebuildID>(-1);
      return FailPack;
    }
    return TqbServerEngine::TablePack(database, tableName, rebuild);
  }
  TqbResultCode TableOpen(TqbDatabaseID database, const std::string& tableName, bool forServer,
                          const std::string& indexName, int32_t indexNumber, TqbOpenMode openMode,
                          TqbShareMode shareMode, int32_t timeout, TqbCursorID& cursor,
                          TqbMemoryStream* stream) override {
    if (FailOpenAfterRebuild && Last.Finished) return 0x2501;  // table locked elsewhere
    return TqbServerEngine::TableOpen(database, tableName, forServer, indexName, indexNumber, openMode, shareMode,
                                      timeout, cursor, stream);
  }
  TqbResultCode TableRebuildIndex(TqbDatabaseID database, const std::string& tableName, const std::string& indexName,
                                  int32_t indexNumber, TqbRebuildID& rebuild) override {
    if (!FakeReindex) return TqbServerEngine::TableRebuildIndex(database, tableName, indexName, indexNumber, rebuild);
    ReindexAsked.push_back(indexNumber);
    rebuild = kFakeBase + static_cast<TqbRebuildID>(indexNumber);
    fakePolls_ = 0;
    return 0;
  }
  TqbResultCode RebuildGetStatus(TqbRebuildID rebuild, TqbClientID client, bool& present,
                                 TqbRebuildStatus& status) override {
    TqbResultCode rc = 0;
    if (FakeReindex && rebuild >= kFakeBase) {
      present = true;
      status = TqbRebuildStatus{};
      status.PercentDone = 25 * fakePolls_;
      status.Finished = ++fakePolls_ > 4;
      if (status.Finished) status.ErrorCode = FailInBackground;
    } else {
      rc = TqbServerEngine::RebuildGetStatus(rebuild, client, present, status);
    }
    Last = status;
    Running = present && !status.Finished;
    if (Running) SeenRunning = true;
    return rc;
  }

  static constexpr TqbRebuildID kFakeBase = 5000;
  bool FakeReindex = false;
  TqbResultCode FailPack = 0;
  TqbResultCode FailEmpty = 0;
  std::function<void()> OnEmpty;
  TqbResultCode FailInBackground = 0;
  bool FailOpenAfterRebuild = false;
  std::vector<int32_t> ReindexAsked;
  TqbRebuildStatus Last;
  bool Running = false;
  bool SeenRunning = false;

 private:
  int fakePolls_ = 0;
};

// A table view reduced to what the commands use: the top row with the path
// and the status controls, and the two datasets.
class MaintView : public FakeTableView {
 public:
  explicit MaintView(const std::string& folder) {
    resize(640, 120);
    auto* column = new QVBoxLayout(this);
    PanelTop = new QWidget(this);
    PanelTop->setFixedHeight(23);
    auto* row = new QHBoxLayout(PanelTop);
    row->setContentsMargins(0, 0, 0, 0);
    LabelFilePath = new QLabel(QStringLiteral("File"), PanelTop);
    EditFilePath = new QLineEdit(QString::fromStdString(folder + "/DEMO.QB2"), PanelTop);
    LabelStatus = new QLabel(QStringLiteral("Status"), PanelTop);
    ProgressBar = new QProgressBar(PanelTop);
    for (QWidget* w : {static_cast<QWidget*>(LabelFilePath), static_cast<QWidget*>(EditFilePath),
                       static_cast<QWidget*>(LabelStatus), static_cast<QWidget*>(ProgressBar)})
      row->addWidget(w);
    LabelStatus->hide();
    ProgressBar->hide();
    column->addWidget(PanelTop);
    column->addStretch();
    for (TqbTable* t : {&View, &Dub}) {
      t->SetSessionName("QBSMaint");
      t->SetDatabaseName(folder);
      t->SetTableName("DEMO");
    }
    View.SetName("TblView");
    Dub.SetName("TblDub");
    Dub.SetReadOnly(true);
  }
  ~MaintView() override {
    Dub.Close();
    View.Close();
  }
  bool PathRowShown() const {
    return !LabelFilePath->isHidden() && !EditFilePath->isHidden() && LabelStatus->isHidden() &&
           ProgressBar->isHidden();
  }
  bool StatusRowShown() const {
    return LabelFilePath->isHidden() && EditFilePath->isHidden() && !LabelStatus->isHidden() &&
           !ProgressBar->isHidden();
  }
  TRowlMaintTarget Target() {
    return TRowlMaintTarget{View, Dub, PanelTop, LabelFilePath, EditFilePath, LabelStatus, ProgressBar, this};
  }

  TqbTable View;
  TqbTable Dub;
  QWidget* PanelTop;
  QLabel* LabelFilePath;
  QLineEdit* EditFilePath;
  QLabel* LabelStatus;
  QProgressBar* ProgressBar;
};

// Answers the next modal message box with Button and keeps its text.
void AnswerNextBox(QObject* context, QMessageBox::StandardButton button, QString* text = nullptr) {
  QTimer::singleShot(0, context, [button, text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(box);
    if (text) *text = box->text();
    box->button(button)->click();
  });
}

QByteArray FileBytes(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// The values of one field in the view's current order.
QStringList Column(TqbTable& t, const char* field) {
  QStringList values;
  t.First();
  while (!t.Eof()) {
    values << QString::fromStdString(t.FieldByName(field).AsString());
    t.Next();
  }
  t.First();
  return values;
}

}  // namespace

class MaintenanceTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {}
  void cleanup() {
    view_.reset();
    database_.reset();
    session_.reset();
    client_.reset();
    engine_.reset();
    scratch_.reset();
  }

  // The three questions; No leaves the table, the view and the row as they were.
  void questionsAnsweredNo_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("question");
    QTest::newRow("empty") << 0 << "Are you sure you want to empty the entire table ?";
    QTest::newRow("pack") << 1 << "Are you sure you want to pack the table ?";
    QTest::newRow("reindex") << 2 << "Are you sure you want to reindex all indexes ?";
  }
  void questionsAnsweredNo() {
    QFETCH(int, command);
    QFETCH(QString, question);
    Start(50);
    const QByteArray before = FileBytes(TablePath());
    QSignalSpy steps(view_->ProgressBar, &QProgressBar::valueChanged);
    QString asked;
    AnswerNextBox(this, QMessageBox::No, &asked);
    TRowlMaintTarget target = view_->Target();
    Run(command, target);
    QCOMPARE(asked, question);
    QCOMPARE(steps.count(), 0);
    QVERIFY(view_->PathRowShown());
    QVERIFY(view_->View.Active());
    QVERIFY(view_->Dub.Active());
    QCOMPARE(view_->View.RecordCount(), 50);
    QCOMPARE(FileBytes(TablePath()), before);
  }

  // Empty closes the view, has the engine put an empty table in its place
  // and opens the view again: no record is left, the table keeps its
  // fields and indexes (a record goes in and is found along an index), and
  // the status row shows meanwhile.
  void emptyRemovesEveryRecordAtOnceAndKeepsTheTable() {
    Start(1000);
    QSignalSpy commandState(view_.get(), &TRowlTableView::CommandStateChanged);
    bool statusRowWhileEmptying = false, runningWhileEmptying = false, datasetsClosed = false;
    engine_->OnEmpty = [&] {
      statusRowWhileEmptying = view_->StatusRowShown();
      runningWhileEmptying = MaintenanceRunning(view_.get());
      datasetsClosed = !view_->View.Active() && !view_->Dub.Active();
    };
    AnswerNextBox(this, QMessageBox::Yes);
    TRowlMaintTarget target = view_->Target();
    ExecuteEmpty(target);
    QVERIFY(statusRowWhileEmptying);
    QVERIFY(runningWhileEmptying);
    QVERIFY(datasetsClosed);
    QVERIFY(!MaintenanceRunning(view_.get()));
    QCOMPARE(commandState.count(), 2);
    QVERIFY(view_->PathRowShown());
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QVERIFY(view_->View.Active());
    QVERIFY(view_->Dub.Active());
    QCOMPARE(view_->View.RecordCount(), 0);
    QVERIFY(view_->View.Eof());
    QCOMPARE(CountInFile(), 0);
    const int fields = view_->View.FieldCount();
    const int indexes = view_->View.IndexDefs().Count();
    QVERIFY(fields > 1);
    QVERIFY(indexes > 1);
    view_->View.Append();
    view_->View.FieldByName("FIRSTNAME").SetAsString("Ann");
    view_->View.FieldByName("LASTNAME").SetAsString("Zed");
    view_->View.Post();
    QCOMPARE(CountInFile(), 1);
    view_->View.SetIndexName("ByLastName");
    view_->View.First();
    QCOMPARE(QString::fromStdString(view_->View.FieldByName("LASTNAME").AsString()), QStringLiteral("Zed"));
  }

  void emptyOfAnEmptyTableShowsNoError() {
    Start(0);
    AnswerNextBox(this, QMessageBox::Yes);
    TRowlMaintTarget target = view_->Target();
    ExecuteEmpty(target);
    QVERIFY(view_->PathRowShown());
    QVERIFY(view_->View.Active());
    QCOMPARE(CountInFile(), 0);
  }

  // An Empty the engine refuses (another program has the table open) says
  // which table it was, keeps every record and opens the view again.
  void emptyThatIsRefusedKeepsEveryRecord() {
    Start(300);
    const QStringList names = Column(view_->View, "LASTNAME");
    engine_->FailEmpty = 0x2501;
    AnswerNextBox(this, QMessageBox::Yes);
    TRowlMaintTarget target = view_->Target();
    QString message;
    int code = 0;
    try {
      ExecuteEmpty(target);
    } catch (const EqbDatabaseError& e) {
      message = QString::fromUtf8(e.what());
      code = e.ErrorCode;
    }
    QCOMPARE(code, 0x2501);
    QVERIFY2(message.startsWith(QStringLiteral("The table ") + QString::fromStdString(TablePath()) +
                                QStringLiteral(" was not emptied; it is as it was.")),
             qPrintable(message));
    QVERIFY(view_->PathRowShown());
    QVERIFY(view_->View.Active());
    QVERIFY(view_->Dub.Active());
    QCOMPARE(CountInFile(), 300);
    QCOMPARE(Column(view_->View, "LASTNAME"), names);
  }

  // Pack on a table with deleted records: the file shrinks, the records
  // stay, and the view comes back open with every field in the index
  // order chosen before.
  void packReopensTheViewInItsIndexOrder() {
    Start(400);
    DeleteEvery(4);
    const qint64 sizeBefore = FileBytes(TablePath()).size();
    view_->View.SetIndexName("ByLastName");
    view_->View.Open();
    view_->Dub.Open();
    const QStringList order = Column(view_->View, "ID");
    view_->View.FieldByName("CITY").Visible = false;  // the user's choice, reset by reopening
    QSignalSpy commandState(view_.get(), &TRowlTableView::CommandStateChanged);
    AnswerNextBox(this, QMessageBox::Yes);
    TRowlMaintTarget target = view_->Target();
    ExecutePack(target);
    QCOMPARE(engine_->Last.ErrorCode, TqbResultCode(0));
    QVERIFY(engine_->Last.Finished);
    QVERIFY(view_->View.Active());
    QVERIFY(view_->Dub.Active());
    QVERIFY(view_->PathRowShown());
    QVERIFY(view_->PanelTop->findChild<QPushButton*>() == nullptr);
    QCOMPARE(commandState.count(), 2);
    QCOMPARE(QString::fromStdString(view_->View.IndexName()), QStringLiteral("ByLastName"));
    QCOMPARE(view_->View.FieldCount(), 18);
    for (int i = 0; i < view_->View.FieldCount(); ++i) QVERIFY(view_->View.Fields(i).Visible);
    QCOMPARE(Column(view_->View, "ID"), order);
    QVERIFY(FileBytes(TablePath()).size() < sizeBefore);
  }

  // A reindex starts one rebuild per index definition, in order, and puts
  // the bar back to 0 before each.
  void reindexRebuildsEveryIndexInOrder() {
    Start(100, true);
    view_->View.SetIndexName("ByCreatedDown");
    view_->View.Open();
    view_->Dub.Open();
    const int indexes = view_->View.IndexDefs().Count();
    view_->ProgressBar->setValue(40);  // left over from an earlier command
    QList<int> values;
    connect(view_->ProgressBar, &QProgressBar::valueChanged, this, [&](int value) { values << value; });
    AnswerNextBox(this, QMessageBox::Yes);
    TRowlMaintTarget target = view_->Target();
    ExecuteReindex(target);
    std::vector<int32_t> expected;
    for (int i = 0; i < indexes; ++i) expected.push_back(i);
    QCOMPARE(engine_->ReindexAsked, expected);
    QList<int> expectedValues;
    for (int i = 0; i < indexes; ++i) expectedValues << 0 << 25 << 50 << 75;
    QCOMPARE(values, expectedValues);
    QCOMPARE(indexes, 4);  // the sequential index and the demo's three
    QVERIFY(view_->View.Active());
    QVERIFY(view_->Dub.Active());
    QCOMPARE(QString::fromStdString(view_->View.IndexName()), QStringLiteral("ByCreatedDown"));
    QVERIFY(view_->PathRowShown());
  }

  // The same against the engine's own reindex: the order along the rebuilt
  // index is the order it had before.
  void reindexOfTheDemoTableOnTheEngine() {
    Start(300);
    view_->View.SetIndexName("ByCityName");
    view_->View.Open();
    view_->Dub.Open();
    const QStringList order = Column(view_->View, "ID");
    AnswerNextBox(this, QMessageBox::Yes);
    TRowlMaintTarget target = view_->Target();
    ExecuteReindex(target);
    QVERIFY(view_->View.Active());
    QVERIFY(view_->Dub.Active());
    QCOMPARE(Column(view_->View, "ID"), order);
  }

  // Cancel beside the bar, pressed while the pack runs: the engine ends it
  // as cancelled, the file is byte for byte as before and the view reopens.
  // The window paints while the rebuild runs, and pictures of it can be taken.
  void packCancelledHalfWayLeavesTheTableIntact() {
    Start(20000);
    DeleteEvery(3, 200);
    const QByteArray before = FileBytes(TablePath());
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    int paintsWhileRunning = 0;
    PaintCounter counter([&] {
      if (engine_->Running) ++paintsWhileRunning;
    });
    view_->ProgressBar->installEventFilter(&counter);
    const QString shotsFolder = QString::fromStdString(scratch_->File("shots"));
    QDir().mkpath(shotsFolder);
    int shots = 0;
    bool closeRefused = false;
    const TCancelled cancelled = CancelWhileRunning(
        [&] {
          if (shots < 3) view_->grab().save(QStringLiteral("%1/pack_progress_%2.png").arg(shotsFolder).arg(++shots));
          return paintsWhileRunning > 0;
        },
        [&] {
          // Closing the window now would free the datasets the pack reopens.
          closeRefused = !view_->close() && view_->isVisible();
        },
        [&](TRowlMaintTarget& target) { ExecutePack(target); });
    QVERIFY(engine_->SeenRunning);
    QVERIFY(paintsWhileRunning > 0);
    QVERIFY(cancelled.Pressed);
    QVERIFY(closeRefused);
    QVERIFY(view_->close());  // and allowed again afterwards
    QCOMPARE(engine_->Last.ErrorCode, qbrcRebuildCancelled);
    QCOMPARE(cancelled.Told, QStringLiteral("The pack was cancelled. The table is as it was."));
    QVERIFY(view_->View.Active());
    QVERIFY(view_->Dub.Active());
    QVERIFY(view_->PathRowShown());
    view_->Dub.Close();
    view_->View.Close();
    QCOMPARE(FileBytes(TablePath()), before);
    view_->View.Open();
    QCOMPARE(view_->View.RecordCount(), 20000 - 200);
  }

  // Cancel pressed while a reindex runs: the index being rebuilt stays as
  // it was (the ones already rebuilt are whole), the user is told how far
  // it came, and the table checks clean with every record in index order.
  void reindexCancelledSaysHowFarItCameAndLeavesEveryIndexWhole() {
    Start(20000);
    const QStringList lastNames = Column(view_->View, "LASTNAME");
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    const TCancelled cancelled =
        CancelWhileRunning([] { return true; }, [] {}, [&](TRowlMaintTarget& target) { ExecuteReindex(target); });
    QVERIFY(cancelled.Pressed);
    const QRegularExpression said(QStringLiteral(
        "^The reindex was cancelled\\. [0-3] of 4 indexes were rebuilt; the others are as they were\\.$"));
    QVERIFY2(said.match(cancelled.Told).hasMatch(), qPrintable(cancelled.Told));
    QVERIFY(view_->View.Active());
    QCOMPARE(Column(view_->View, "LASTNAME"), lastNames);
    view_->Dub.Close();
    view_->View.Close();
    const auto check = qbtool_test::Qbtool(*scratch_, {"check", TablePath()});
    QVERIFY2(check.status == 0, check.out.c_str());
    for (const char* index : {"ByCityName", "ByLastName", "ByCreatedDown"}) {
      view_->View.SetIndexName(index);
      view_->View.Open();
      QCOMPARE(Column(view_->View, "ID").size(), 20000);
      view_->View.Close();
    }
  }

  // The view freed while its pack runs (its tab removed): the command stops
  // following and returns without touching the view or its datasets again.
  void viewFreedDuringAPackIsLeftAlone() {
    Start(20000);
    QTimer watch;
    watch.setInterval(20);
    bool freed = false;
    connect(&watch, &QTimer::timeout, this, [&] {
      if (engine_->Running && !freed) {
        freed = true;
        view_.reset();
      }
    });
    watch.start();
    AnswerNextBox(this, QMessageBox::Yes);
    TRowlMaintTarget target = view_->Target();
    ExecutePack(target);
    watch.stop();
    QVERIFY(freed);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
  }

  // A pack that cannot start: its error is raised and the view is back.
  void packThatCannotStartRaisesAndReopens() {
    Start(20);
    engine_->FailPack = 0x2501;  // table locked elsewhere
    AnswerNextBox(this, QMessageBox::Yes);
    TRowlMaintTarget target = view_->Target();
    QCOMPARE(ErrorCodeOf([&] { ExecutePack(target); }), 0x2501);
    QVERIFY(view_->View.Active());
    QVERIFY(view_->Dub.Active());
    QVERIFY(view_->PathRowShown());
    QVERIFY(!MaintenanceRunning(view_.get()));
  }

  // A rebuild that fails in the engine's thread is not taken for success;
  // the remaining indexes are not rebuilt.
  void rebuildFailingInTheBackgroundIsRaised() {
    Start(20, true);
    engine_->FailInBackground = 0x2C09;
    AnswerNextBox(this, QMessageBox::Yes);
    TRowlMaintTarget target = view_->Target();
    QCOMPARE(ErrorCodeOf([&] { ExecuteReindex(target); }), 0x2C09);
    QCOMPARE(engine_->ReindexAsked, std::vector<int32_t>{0});
    QVERIFY(view_->View.Active());
    QVERIFY(view_->Dub.Active());
  }

  // A view that cannot be reopened shows that error and stays closed.
  void reopenFailingRaisesAndLeavesTheViewClosed() {
    Start(20);
    engine_->FailOpenAfterRebuild = true;
    AnswerNextBox(this, QMessageBox::Yes);
    TRowlMaintTarget target = view_->Target();
    QCOMPARE(ErrorCodeOf([&] { ExecutePack(target); }), 0x2501);
    QVERIFY(!view_->View.Active());
    QVERIFY(!view_->Dub.Active());
    QVERIFY(view_->PathRowShown());
    QVERIFY(!MaintenanceRunning(view_.get()));
  }

 private:
  class PaintCounter : public QObject {
   public:
    explicit PaintCounter(std::function<void()> onPaint) : onPaint_(std::move(onPaint)) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) onPaint_();
      return false;
    }

   private:
    std::function<void()> onPaint_;
  };

  // What came of pressing Cancel beside the bar while a rebuild ran.
  struct TCancelled {
    bool Pressed = false;
    QString Told;  // the word the user got afterwards
  };

  // Runs a command (its question answered Yes) and presses Cancel once the
  // engine reports the rebuild running, the bar has moved and `ready` (asked
  // on every look) agrees; `beforeCancel` runs just before the press. The
  // word shown after the command is answered and kept.
  TCancelled CancelWhileRunning(const std::function<bool()>& ready, const std::function<void()>& beforeCancel,
                                const std::function<void(TRowlMaintTarget&)>& command) {
    TCancelled result;
    QTimer watch;
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, this, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && result.Pressed) {
        result.Told = box->text();
        box->button(QMessageBox::Ok)->click();
        return;
      }
      auto* cancel = view_->PanelTop->findChild<QPushButton*>();
      if (!engine_->Running || cancel == nullptr) return;
      const bool readyNow = ready();
      if (!result.Pressed && readyNow && view_->ProgressBar->value() > 0 && cancel->isEnabled()) {
        beforeCancel();
        result.Pressed = true;
        cancel->click();
      }
    });
    watch.start();
    AnswerNextBox(this, QMessageBox::Yes);
    TRowlMaintTarget target = view_->Target();
    command(target);
    watch.stop();
    return result;
  }

  void Run(int command, TRowlMaintTarget& target) {
    if (command == 0) ExecuteEmpty(target);
    if (command == 1) ExecutePack(target);
    if (command == 2) ExecuteReindex(target);
  }

  // The code of the database error `run` raises (0: none).
  static int ErrorCodeOf(const std::function<void()>& run) {
    try {
      run();
    } catch (const EqbDatabaseError& e) {
      return e.ErrorCode;
    }
    return 0;
  }

  std::string TablePath() const { return scratch_->File("DEMO.QB2"); }

  // The demo table of `rows` records, the engine and the client objects,
  // and the view with both datasets open.
  void Start(int rows, bool fakeReindex = false) {
    scratch_ = std::make_unique<table_test::ScratchFolder>();
    const auto run = qbtool_test::Qbtool(*scratch_, {"demo", scratch_->Path(), "--rows", std::to_string(rows)});
    QVERIFY2(run.status == 0, run.err.c_str());
    QDir().mkpath(QString::fromStdString(scratch_->File("config")));
    engine_ = std::make_unique<WatchedEngine>();
    engine_->ConfigDir = scratch_->File("config");
    engine_->SetNoAutoSaveCfg(true);
    engine_->SetState(TqbEngineState::Started);
    engine_->FakeReindex = fakeReindex;
    client_ = std::make_unique<TqbClient>();
    client_->SetClientName("QBEClient");
    client_->SetServerEngine(engine_.get());
    session_ = std::make_unique<TqbSession>();
    session_->SetClientName("QBEClient");
    session_->SetSessionName("QBSMaint");
    database_ = std::make_unique<TqbDatabase>();
    database_->SetSessionName("QBSMaint");
    database_->SetDatabaseName(scratch_->Path());
    view_ = std::make_unique<MaintView>(scratch_->Path());
    view_->View.Open();
    view_->Dub.Open();
  }

  // Deletes every n-th record (at most `limit`) through a dataset of its own.
  void DeleteEvery(int n, int limit = 1 << 30) {
    view_->Dub.Close();
    view_->View.Close();
    TqbTable t;
    t.SetSessionName("QBSMaint");
    t.SetDatabaseName(scratch_->Path());
    t.SetTableName("DEMO");
    t.Open();
    t.DisableControls();
    int i = 0, deleted = 0;
    while (!t.Eof() && deleted < limit) {
      if (++i % n == 0) {
        t.Delete();
        ++deleted;
      } else {
        t.Next();
      }
    }
    t.EnableControls();
    t.Close();
  }

  int CountInFile() {
    TqbTable t;
    t.SetSessionName("QBSMaint");
    t.SetDatabaseName(scratch_->Path());
    t.SetTableName("DEMO");
    t.SetReadOnly(true);
    t.Open();
    int count = 0;
    for (t.First(); !t.Eof(); t.Next()) ++count;
    return count;
  }

  std::unique_ptr<table_test::ScratchFolder> scratch_;
  std::unique_ptr<WatchedEngine> engine_;
  std::unique_ptr<TqbClient> client_;
  std::unique_ptr<TqbSession> session_;
  std::unique_ptr<TqbDatabase> database_;
  std::unique_ptr<MaintView> view_;
};

QTEST_MAIN(MaintenanceTest)
#include "maintenance_test.moc"
