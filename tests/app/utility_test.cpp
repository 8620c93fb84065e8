// Path list joining and splitting, and the file-name helpers the tabs use.
#include "Utility.h"

#include <QtTest>

class UtilityTest : public QObject {
  Q_OBJECT
 private slots:
  void joinAndSplitKeepEveryPath() {
    const QString sep = QStringLiteral("\r\n");
    const QStringList paths = {QStringLiteral("/a b/c.QB2"), QStringLiteral("rel/d.QB2"), QStringLiteral("/x\ty.QB2")};
    const QString joined = JoinParams(paths, sep);
    QCOMPARE(joined, QStringLiteral("/a b/c.QB2\r\nrel/d.QB2\r\n/x\ty.QB2"));
    QStringList back;
    QString rest = joined, item;
    while (NextParam(rest, sep, item)) back << item;
    QCOMPARE(back, paths);
    // Trimming takes spaces and control characters off both ends only.
    QCOMPARE(TrimControl(QStringLiteral("\r\n \t/p q\r\n\x01")), QStringLiteral("/p q"));
    QCOMPARE(JoinParams({}, sep), QString());
  }

  void fileNames_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("dotted");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "/data/CUSTOMER.QB2" << "CUSTOMER" << "/data/CUSTOMER." << "/data/";
    QTest::newRow("two dots") << "/d/a.b.QB2" << "a.b" << "/d/a.b." << "/d/";
    QTest::newRow("dot only in the folder") << "/d.v2/file" << "file" << "/d.v2/file." << "/d.v2/";
    QTest::newRow("relative, no folder") << "T.qb2" << "T" << "T." << "";
  }
  void fileNames() {
    QFETCH(QString, path);
    QFETCH(QString, caption);
    QFETCH(QString, dotted);
    QFETCH(QString, folder);
    QCOMPARE(FileNameWithoutExt(path), caption);
    QCOMPARE(ChangeFileExt(path, QStringLiteral(".")), dotted);
    QCOMPARE(ExtractFilePath(path), folder);
  }

  void expandedNamesAreAbsoluteAndClean() {
    QCOMPARE(ExpandFileName(QStringLiteral("/a/./b/../c.QB2")), QStringLiteral("/a/c.QB2"));
    QCOMPARE(ExpandFileName(QStringLiteral("c.QB2")), QDir::currentPath() + QStringLiteral("/c.QB2"));
    QVERIFY(ProgramFolder().endsWith(QLatin1Char('/')));
    QVERIFY(QFileInfo::exists(ProgramFolder() + QCoreApplication::applicationName()) ||
            QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + QLatin1Char('/') == ProgramFolder());
  }
};

QTEST_MAIN(UtilityTest)
#include "utility_test.moc"
