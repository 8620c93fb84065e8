// The start-up checks that run before any window: the command line and the
// engine files removed at exit.
#include "RowlCommandLine.h"
#include "RowlEngineFiles.h"
#include "TestHome.h"

#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QtTest>

namespace {
// Creates an empty file; a failed QVERIFY here returns from this helper only.
void Touch(const QString& path) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
}
}  // namespace

class CommandLineTest : public QObject {
  Q_OBJECT
 private slots:
  // Runs before every test function: the files are created again, and the flag is set again
  // because a refused command line clears it.
  void init() {
    QVERIFY(dir_.isValid());
    QDir().mkpath(dir_.filePath(QStringLiteral("folder.QB2")));
    for (const char* name : {"CUSTOMER.QB2", "lower.qb2", "Mixed.Qb2", "notes.txt", "twice.QB2.bak", "noext"})
      Touch(dir_.filePath(QLatin1String(name)));
    DeleteEngineFilesOnExit = true;
  }

  void commandLines_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("accepted");
    const auto at = [this](const char* name) { return dir_.filePath(QLatin1String(name)); };
    QTest::newRow("no parameters") << QStringList() << false;
    QTest::newRow("one table") << QStringList{at("CUSTOMER.QB2")} << true;
    QTest::newRow("extension in lower and mixed case") << QStringList{at("lower.qb2"), at("Mixed.Qb2")} << true;
    // Every row states one rule: the extension matches without regard to case and must come last,
    // the path must be an existing file and not a folder, no parameter may be empty, and one bad
    // parameter refuses the whole line.
    QTest::newRow("a folder named like a table") << QStringList{at("folder.QB2")} << false;
    QTest::newRow("a missing file") << QStringList{at("MISSING.QB2")} << false;
    QTest::newRow("another extension") << QStringList{at("notes.txt")} << false;
    QTest::newRow("extension not last") << QStringList{at("twice.QB2.bak")} << false;
    QTest::newRow("no extension") << QStringList{at("noext")} << false;
    QTest::newRow("an empty parameter") << QStringList{at("CUSTOMER.QB2"), QString()} << false;
    QTest::newRow("one bad among good") << QStringList{at("CUSTOMER.QB2"), at("notes.txt"), at("lower.qb2")} << false;
  }
  void commandLines() {
    QFETCH(QStringList, args);
    QFETCH(bool, accepted);
    QCOMPARE(CommandLineValid(args), accepted);
  }

  void relativePathsAreCheckedAgainstTheWorkingFolder() {
    const QString saved = QDir::currentPath();
    // The working folder is put back before QVERIFY, so a failure cannot leave later tests in the
    // temporary folder.
    QDir::setCurrent(dir_.path());
    const bool accepted = CommandLineValid({QStringLiteral("CUSTOMER.QB2"), QStringLiteral("./lower.qb2")});
    QDir::setCurrent(saved);
    QVERIFY(accepted);
  }

  void refusalShowsTheHelpTextAndKeepsTheEngineFiles() {
    QString shown;
    // The help box is modal, so it is read and closed from a timer that fires inside its loop;
    // only an Ok button is expected.
    QTimer::singleShot(0, this, [&shown] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      shown = box->text();
      QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
      box->accept();
    });
    QVERIFY(!CheckCommandLine({}));
    QCOMPARE(shown, QStringLiteral("Quillbase data file viewer\n\nParameters:\n    Rowlens filepath filepath ...\n"
                                   "    Where filepath is a true path to a Quillbase table."));
    // A refused command line clears the flag, and with it cleared DeleteEngineFiles removes
    // nothing.
    QVERIFY(!DeleteEngineFilesOnExit);

    // With the flag cleared nothing is deleted.
    Touch(dir_.filePath(QStringLiteral("QBSInfo.qb2")));
    // The folder is passed with a trailing slash.
    DeleteEngineFiles(dir_.path() + QLatin1Char('/'));
    QVERIFY(QFile::exists(dir_.filePath(QStringLiteral("QBSInfo.qb2"))));
  }

  void acceptedLineShowsNothing() {
    QVERIFY(CheckCommandLine({dir_.filePath(QStringLiteral("CUSTOMER.QB2"))}));
    QVERIFY(DeleteEngineFilesOnExit);
  }

  void exitDeletesExactlyTheEngineFiles() {
    // Only these exact names are deleted: the same names in other cases and longer names stay, and
    // so do the user's tables.
    const QStringList engine = {QStringLiteral("QBSInfo.qb2"), QStringLiteral("Qbsalias.qb2"),
                                QStringLiteral("Qbserver.log"), QStringLiteral("QBSUser.qb2")};
    // Same names in another case, and the user's own tables, are not the engine's.
    const QStringList others = {QStringLiteral("QBSINFO.QB2"), QStringLiteral("qbsuser.qb2"),
                                QStringLiteral("Qbserver.log.1")};
    for (const QString& name : engine + others) Touch(dir_.filePath(name));
    DeleteEngineFiles(dir_.path() + QLatin1Char('/'));
    for (const QString& name : engine) QVERIFY2(!QFile::exists(dir_.filePath(name)), qPrintable(name));
    for (const QString& name : others) QVERIFY2(QFile::exists(dir_.filePath(name)), qPrintable(name));
    QVERIFY(QFile::exists(dir_.filePath(QStringLiteral("CUSTOMER.QB2"))));
  }

  void withoutAUsableDisplayTheProgramSaysSoAndEnds() {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Forces the X11 platform onto a display number without a server and drops Wayland, so the
    // program cannot open a window; it has to exit normally with code 1 and say so on stderr.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));  // no server there
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ROWLENS_EXE), {dir_.filePath(QStringLiteral("CUSTOMER.QB2"))});
    // Allows the child process up to 30 seconds to finish.
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardError().contains("requires a graphical display"));
  }

 private:
  QTemporaryDir dir_;
};

QTEST_MAIN(CommandLineTest)
#include "command_line_test.moc"
