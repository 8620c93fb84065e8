// The single-instance hand-off between two real processes: this test is the
// running instance (a main window with stand-in views), the program itself
// is started as the second instance.
#include "FakeTableView.h"
#include "PrevInst.h"
#include "PrevInstProtocol.h"
#include "PrevInstServer.h"
#include "PrevInstSocket.h"
#include "RowlGlobal.h"
#include "RowlMainTst.h"
#include "RowlensApplication.h"
#include "TestHome.h"
#include "Utility.h"

#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QThread>
#include <QtTest>

#include <memory>

#include <csignal>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

class PrevInstTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    home_ = std::make_unique<TestHome>();
    data_ = std::make_unique<FakeDataAccess>();
    events_.clear();
    errors_.clear();
    // What the running window reports, with how many hand-over events the
    // test had seen by then.
    SetErrorReporter([this](const QString& text) { errors_ << QString::number(events_.size()) + QLatin1Char(' ') + text; });
  }
  void cleanup() {
    window_.reset();
    SetErrorReporter(nullptr);
    home_.reset();
  }

  void secondStartHandsItsTablesToTheRunningWindow() {
    StartRunningInstance();
    // Both instances have a table A.QB2 in their working folder; a relative
    // path is resolved by the running instance, in its own folder.
    const QString mine = home_->Path() + QStringLiteral("/running");
    const QString theirs = home_->Path() + QStringLiteral("/second");
    for (const QString& folder : {mine, theirs}) Touch(folder + QStringLiteral("/A.QB2"));
    const QString absolute = theirs + QStringLiteral("/sub/B.qb2");
    Touch(absolute);
    const QString savedFolder = QDir::currentPath();
    QDir::setCurrent(mine);
    const int status = RunSecondInstance({QStringLiteral("A.QB2"), absolute}, theirs);
    QDir::setCurrent(savedFolder);
    QCOMPARE(status, 0);
    QCOMPARE(events_, (QStringList{QStringLiteral("restore"), QStringLiteral("open A.QB2\r\n") + absolute}));
    QTabWidget* tabs = window_->findChild<QTabWidget*>(QStringLiteral("PageControl"));
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabToolTip(0), QStringLiteral("A.QB2"));
    QCOMPARE(static_cast<FakeTableView*>(window_->Views().at(0))->filePath, mine + QStringLiteral("/A.QB2"));
    QCOMPARE(tabs->tabToolTip(1), absolute);

    // The same table again, spelt otherwise, opens no second tab, and a
    // minimised running window comes back.
    window_->showMinimized();
    QVERIFY(window_->isMinimized());
    QCOMPARE(RunSecondInstance({theirs + QStringLiteral("/sub/../sub/./B.qb2")}, home_->Path()), 0);
    QCOMPARE(tabs->count(), 2);
    QVERIFY(!window_->isMinimized());
    events_.clear();
    RunSecondInstance({}, home_->Path());  // refused: no parameters, shows its help text
    QVERIFY(events_.isEmpty());
  }

  // A handed-over file that cannot be opened is reported by the running
  // instance once the hand-over has been answered, so that the second start
  // never waits for the user to close a box.
  void failedHandOverIsReportedAfterTheAnswer() {
    StartRunningInstance();
    const QString good = home_->Path() + QStringLiteral("/A.QB2");
    const QString bad = home_->Path() + QStringLiteral("/broken.QB2");
    Touch(good);
    Touch(bad);
    QCOMPARE(RunSecondInstance({bad, good}, home_->Path()), 0);
    QCOMPARE(window_->findChild<QTabWidget*>(QStringLiteral("PageControl"))->count(), 1);
    // "2": the restore and the open had both been handled when it came.
    QTRY_COMPARE(errors_, QStringList{QStringLiteral("2 Cannot open the table \"%1\":\ncannot open").arg(bad)});
  }

  void manyLongPathsArriveWhole() {
    StartRunningInstance();
    QStringList paths;
    const QString deep = home_->Path() + QLatin1Char('/') + QString(120, QLatin1Char('d')) + QLatin1Char('/') +
                         QString(120, QLatin1Char('e'));
    for (int index = 0; index < 40; ++index) {
      paths << deep + QStringLiteral("/%1 table with spaces, commas and \u00fcml\u00e4uts %2.QB2")
                          .arg(QString(100, QLatin1Char('t')))
                          .arg(index);
      Touch(paths.last());
    }
    QVERIFY(paths.join(ParamSeparator).size() > 16000);
    QCOMPARE(RunSecondInstance(paths, home_->Path()), 0);
    QCOMPARE(events_.last(), QStringLiteral("open ") + paths.join(QStringLiteral("\r\n")));
    QTabWidget* tabs = window_->findChild<QTabWidget*>(QStringLiteral("PageControl"));
    QCOMPARE(tabs->count(), 40);
    for (int index = 0; index < 40; ++index) QCOMPARE(tabs->tabToolTip(index), paths.at(index));
  }

  void socketLeftByACrashedInstanceDoesNotBlock() {
    LeaveStaleSocket();
    QVERIFY(QFileInfo::exists(PrevInstSocketPath()));
    // A new start finds nobody there ...
    QVERIFY(!CheckPreviousInstance(QString::fromLatin1(kMainWindowClassName), AppID, {}));
    ReleaseStartupLock();
    // ... and becomes the running instance, which others then reach.
    StartRunningInstance();
    Touch(home_->Path() + QStringLiteral("/A.QB2"));
    QCOMPARE(RunSecondInstance({QStringLiteral("A.QB2")}, home_->Path()), 0);
    QCOMPARE(window_->findChild<QTabWidget*>(QStringLiteral("PageControl"))->count(), 1);
  }

  // The socket of a running instance is never replaced, however the second
  // server tries; the first keeps answering.
  void secondServerNeverReplacesALiveSocket() {
    TPrevInstServer first(QStringLiteral("TFrmRowlMainTst"), AppID);
    QVERIFY(first.Listen());
    const ino_t inode = SocketInode();
    QVERIFY(inode != 0);
    {
      TPrevInstServer second(QStringLiteral("TFrmRowlMainTst"), AppID);
      QVERIFY(!second.Listen());
      QVERIFY(!second.IsListening());
      QCOMPARE(SocketInode(), inode);
    }
    // The second one's end left the first one's file alone.
    QCOMPARE(SocketInode(), inode);
    QVERIFY(SocketAcceptsConnections(PrevInstSocketPath()));
  }

  // A server whose file was replaced (by an instance that found it stale,
  // say) removes nothing at its end: the path is no longer its own.
  void closingAnOrphanedServerLeavesAPathItDoesNotOwn() {
    auto orphan = std::make_unique<TPrevInstServer>(QStringLiteral("TFrmRowlMainTst"), AppID);
    QVERIFY(orphan->Listen());
    const ino_t orphaned = SocketInode();
    QVERIFY(QFile::remove(PrevInstSocketPath()));
    TPrevInstServer current(QStringLiteral("TFrmRowlMainTst"), AppID);
    QVERIFY(current.Listen());
    const ino_t inode = SocketInode();
    QVERIFY(inode != 0 && inode != orphaned);
    orphan.reset();
    QCOMPARE(SocketInode(), inode);
    QVERIFY(SocketAcceptsConnections(PrevInstSocketPath()));
  }

  void serverRemovesItsOwnSocketAtItsEnd() {
    {
      TPrevInstServer server(QStringLiteral("TFrmRowlMainTst"), AppID);
      QVERIFY(server.Listen());
      QVERIFY(QFileInfo::exists(PrevInstSocketPath()));
      // Only this user may connect.
      QCOMPARE(QFileInfo(PrevInstSocketPath()).permissions() & (QFile::ReadOther | QFile::WriteOther |
                                                                QFile::ReadGroup | QFile::WriteGroup),
               QFile::Permissions());
    }
    QVERIFY(!QFileInfo::exists(PrevInstSocketPath()));
    // Nothing is left of the private folder the socket was bound in.
    QCOMPARE(QDir(home_->Runtime()).entryList({QStringLiteral(".rowlens-bind*")}, QDir::AllEntries | QDir::Hidden),
             QStringList());
  }

  // A running instance stopped for a while (kill -STOP) is waited for: the
  // second start neither takes over its socket nor opens a window, and hands
  // its table over once the first goes on.
  void stoppedInstanceIsWaitedFor() {
    // Real tables: the first instance is the program itself, which would
    // report files that are no tables.
    const QString folder = home_->Path();
    for (const char* sub : {"a", "b"})
      QCOMPARE(QProcess::execute(QStringLiteral(QBTOOL_PATH),
                                 {QStringLiteral("demo"), folder + QLatin1Char('/') + QLatin1String(sub),
                                  QStringLiteral("--rows"), QStringLiteral("2")}),
               0);
    QProcess first;
    first.setWorkingDirectory(folder);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QStringLiteral(ROWLENS_EXE), {QStringLiteral("a/DEMO.QB2")});
    QVERIFY(first.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(SocketAcceptsConnections(PrevInstSocketPath()), 20000);
    const ino_t inode = SocketInode();
    struct TStopped {
      qint64 pid;
      ~TStopped() {
        ::kill(static_cast<pid_t>(pid), SIGCONT);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
      }
    } cleanup{first.processId()};
    QCOMPARE(::kill(static_cast<pid_t>(first.processId()), SIGSTOP), 0);

    QProcess second;
    second.setWorkingDirectory(folder);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(QStringLiteral(ROWLENS_EXE), {QStringLiteral("b/DEMO.QB2")});
    QVERIFY(second.waitForStarted(10000));
    // Longer than the silent wait: the start now shows that it waits.
    QVERIFY(!second.waitForFinished(8000));
    QCOMPARE(SocketInode(), inode);

    QCOMPARE(::kill(static_cast<pid_t>(first.processId()), SIGCONT), 0);
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(SocketInode(), inode);
    first.terminate();
    QVERIFY(first.waitForFinished(10000));
  }

  // A running instance that never answers: after the quiet wait a box says
  // so, and its Cancel ends the start without it becoming a running one.
  void userMayGiveUpOnAnInstanceThatDoesNotAnswer() {
    // A socket that takes connections (the system queues them) but whose
    // owner never reads them, as with a stopped or hung instance.
    const int silent = ListenWithoutAnswering();
    QVERIFY(silent >= 0);
    const ino_t inode = SocketInode();
    bool sawNotice = false;
    QTimer canceller;
    connect(&canceller, &QTimer::timeout, this, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->objectName() == QLatin1String("PrevInstWaitNotice") && box->isVisible()) {
          sawNotice = true;
          box->button(QMessageBox::Cancel)->click();
        }
      }
    });
    canceller.start(200);
    QVERIFY_THROWS_EXCEPTION(EPrevInstCancelled,
                             CheckPreviousInstance(QString::fromLatin1(kMainWindowClassName), AppID, {}));
    ReleaseStartupLock();
    QVERIFY(sawNotice);
    QCOMPARE(SocketInode(), inode);
    ::close(silent);
  }

  void onlyTheRightClassNameAndIdCount_data() {
    QTest::addColumn<QString>("className");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("found");
    QTest::newRow("same") << QStringLiteral("TFrmRowlMainTst") << int(AppID) << true;
    QTest::newRow("class name in another case") << QStringLiteral("tfrmrowlmaintst") << int(AppID) << true;
    QTest::newRow("another id") << QStringLiteral("TFrmRowlMainTst") << int(AppID + 1) << false;
    QTest::newRow("another class") << QStringLiteral("TFrmOther") << int(AppID) << false;
  }
  void onlyTheRightClassNameAndIdCount() {
    QFETCH(QString, className);
    QFETCH(int, id);
    QFETCH(bool, found);
    // The answering side needs its own event loop while this thread blocks.
    QThread thread;
    auto* server = new TPrevInstServer(className, id);
    server->moveToThread(&thread);
    connect(&thread, &QThread::finished, server, &QObject::deleteLater);
    thread.start();
    bool listening = false;
    QMetaObject::invokeMethod(server, [&] { listening = server->Listen(); }, Qt::BlockingQueuedConnection);
    QVERIFY(listening);
    QSignalSpy restored(server, &TPrevInstServer::RestoreRequested);
    const bool handedOff = CheckPreviousInstance(QString::fromLatin1(kMainWindowClassName), AppID, {});
    ReleaseStartupLock();
    if (found) QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 5000);
    thread.quit();
    QVERIFY2(thread.wait(QDeadlineTimer(60000)), "the hand-off server thread never ended");
    QCOMPARE(handedOff, found);
  }

  void separatorInvariantIsChecked() {
    const QString saved = ParamSeparator;
    for (const QString& bad : {QString(), QStringLiteral("\r\n;")}) {
      ParamSeparator = bad;
      QVERIFY_THROWS_EXCEPTION(std::runtime_error, CheckPreviousInstance(QStringLiteral("X"), 1, {}));
    }
    ParamSeparator = saved;
  }

  void framesAreLimitedAndValidated() {
    TFrameReader reader;
    QString name, argument;
    const QByteArray frame = EncodeFrame(QStringLiteral("wm_TWAppPrevInstParm"), QStringLiteral("a\r\nb"));
    reader.Append(frame.left(3));
    QCOMPARE(reader.Next(name, argument), TFrameReader::Incomplete);
    reader.Append(frame.mid(3) + frame);  // the rest, then one more whole frame
    QCOMPARE(reader.Next(name, argument), TFrameReader::Frame);
    QCOMPARE(argument, QStringLiteral("a\r\nb"));
    QCOMPARE(reader.Next(name, argument), TFrameReader::Frame);
    QCOMPARE(reader.Next(name, argument), TFrameReader::Incomplete);
    TFrameReader huge;
    huge.Append(QByteArray::fromHex("7fffffff"));  // would be 2 GB: refused before any allocation
    QCOMPARE(huge.Next(name, argument), TFrameReader::Bad);
    QVERIFY(EncodeFrame(QStringLiteral("x"), QString(kMaxFrameBytes, QLatin1Char('a'))).isEmpty());
  }

 private:
  static void Touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
  }

  void StartRunningInstance() {
    InitGlobalSettings();
    window_ = std::make_unique<TFrmRowlMainTst>(data_.get(), QStringList());
    auto* server = window_->findChild<TPrevInstServer*>();
    QVERIFY(server);
    connect(server, &TPrevInstServer::RestoreRequested, this, [this] { events_ << QStringLiteral("restore"); });
    // Connected after the window's own slot: the tables are open by now.
    connect(server, &TPrevInstServer::ParametersReceived, this,
            [this](const QString& text) { events_ << QStringLiteral("open ") + text; });
  }

  // Starts the program with Args in Folder and returns its exit status,
  // running this instance's event loop meanwhile.
  int RunSecondInstance(const QStringList& args, const QString& folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(ROWLENS_EXE), args);
    if (!process.waitForStarted(10000)) return -1;
    if (args.isEmpty()) {
      // The refused start shows its help text in a box; it is closed here.
      if (!finished.wait(3000)) process.kill();
      finished.wait(10000);
      return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 1;
    }
    if (!finished.wait(60000)) {
      process.kill();
      process.waitForFinished();
      return -2;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
  }

  static ino_t SocketInode() {
    struct stat info {};
    if (::lstat(QFile::encodeName(PrevInstSocketPath()).constData(), &info) != 0) return 0;
    return info.st_ino;
  }

  // A listening socket at the instance path whose connections nobody takes.
  static int ListenWithoutAnswering() {
    const QByteArray path = QFile::encodeName(PrevInstSocketPath());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), qMin<size_t>(path.size(), sizeof(address.sun_path) - 1));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // The socket file of an instance that ended without removing it.
  static void LeaveStaleSocket() {
    const QByteArray path = QFile::encodeName(PrevInstSocketPath());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), qMin<size_t>(path.size(), sizeof(address.sun_path) - 1));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::listen(fd, 1);
    ::close(fd);
  }

  std::unique_ptr<TestHome> home_;
  std::unique_ptr<FakeDataAccess> data_;
  std::unique_ptr<TFrmRowlMainTst> window_;
  QStringList events_;
  QStringList errors_;
};

QTEST_MAIN(PrevInstTest)
#include "prev_inst_test.moc"
