// Path list joining and splitting, the file-name helpers the tabs use, and
// the text of messages as the user sees them.
#include "RowlUserMessage.h"
#include "Utility.h"

#include <QtTest>

class UtilityTest : public QObject {
  Q_OBJECT
 private slots:
  // JoinParams puts the separator between items only, with none after the last. NextParam takes
  // the next item off the front of rest and returns false once nothing is left. The paths hold a
  // space and a tab, so only the full two-character separator splits them.
  void joinAndSplitKeepEveryPath() {
    const QString sep = QStringLiteral("\r\n");
    const QStringList paths = {QStringLiteral("/a b/c.QB2"), QStringLiteral("rel/d.QB2"), QStringLiteral("/x\ty.QB2")};
    const QString joined = JoinParams(paths, sep);
    QCOMPARE(joined, QStringLiteral("/a b/c.QB2\r\nrel/d.QB2\r\n/x\ty.QB2"));
    QStringList back;
    QString rest = joined, item;
    while (NextParam(rest, sep, item)) back << item;
    // The loop must give back the three paths in their order, none dropped and none split apart.
    QCOMPARE(back, paths);
    // Trimming takes spaces and control characters off both ends only.
    QCOMPARE(TrimControl(QStringLiteral("\r\n \t/p q\r\n\x01")), QStringLiteral("/p q"));
    // An empty list joins to an empty string, not to a lone separator.
    QCOMPARE(JoinParams({}, sep), QString());
  }

  void fileNames_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("dotted");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "/data/CUSTOMER.QB2" << "CUSTOMER" << "/data/CUSTOMER." << "/data/";
    // Only the last dot starts the extension, so "a.b.QB2" keeps "a.b" as its caption and gets its
    // new extension after "a.b".
    QTest::newRow("two dots") << "/d/a.b.QB2" << "a.b" << "/d/a.b." << "/d/";
    // The dot in the folder name is not an extension. The caption is the whole file name, and
    // ChangeFileExt appends the new extension, giving "/d.v2/file.".
    QTest::newRow("dot only in the folder") << "/d.v2/file" << "file" << "/d.v2/file." << "/d.v2/";
    // With no slash in the path, the folder part is empty.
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
    // ExpandFileName drops "." and folds "b/.." away. A relative name is joined to the current
    // folder.
    QCOMPARE(ExpandFileName(QStringLiteral("/a/./b/../c.QB2")), QStringLiteral("/a/c.QB2"));
    QCOMPARE(ExpandFileName(QStringLiteral("c.QB2")), QDir::currentPath() + QStringLiteral("/c.QB2"));
    QVERIFY(ProgramFolder().endsWith(QLatin1Char('/')));
    // ProgramFolder either holds a file named after the application, or it equals the executable's
    // folder with a slash added.
    QVERIFY(QFileInfo::exists(ProgramFolder() + QCoreApplication::applicationName()) ||
            QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + QLatin1Char('/') == ProgramFolder());
  }

  // The program's names for its datasets go; everything else stays.
  void userMessagesLoseInternalNames_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // Only the internal name followed by ": " is dropped, even after the "Quillbase: " prefix. The
    // engine's text and its bracketed code stay.
    QTest::newRow("component error") << "Quillbase: TblView: Table not in editing mode [$D523/54563]"
                                     << "Quillbase: Table not in editing mode [$D523/54563]";
    QTest::newRow("dataset error") << "TblView: Cannot modify a read-only dataset" << "Cannot modify a read-only dataset";
    QTest::newRow("second dataset's proxy") << "Quillbase: TblDub_Proxy: Table is busy [$2A0B/10763]"
                                            << "Quillbase: Table is busy [$2A0B/10763]";
    // The name is also removed from the middle of a message, after the line number.
    QTest::newRow("import") << "Line 3: ImportTable: Field 'NAME' must have a value"
                            << "Line 3: Field 'NAME' must have a value";
    QTest::newRow("export") << "ExportTable: Cannot perform this operation on a closed dataset"
                            << "Cannot perform this operation on a closed dataset";
    QTest::newRow("engine's words") << "Quillbase: Key violation. [$2601/9729]" << "Quillbase: Key violation. [$2601/9729]";
    // The same name in quotes, with no colon after it, is left alone.
    QTest::newRow("a field of that name") << "Field 'TblView' must have a value" << "Field 'TblView' must have a value";
    // Only a whole name is removed, never the tail of a longer word.
    QTest::newRow("part of a longer word") << "MyTblView: x" << "MyTblView: x";
  }
  void userMessagesLoseInternalNames() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(UserMessage(message), shown);
  }
};

QTEST_MAIN(UtilityTest)
#include "utility_test.moc"
