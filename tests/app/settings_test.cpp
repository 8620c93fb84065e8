// The settings store file, the typed registry routines and the settings
// load and save around the main window's life.
#include "RegSpecial.h"
#include "RegStore.h"
#include "RowlCollation.h"
#include "RowlGlobal.h"
#include "RowlMainTst.h"
#include "TestHome.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include "storage/qblldict_collate.h"

#include <memory>

Q_DECLARE_METATYPE(QVariant)

namespace {
const TRegRoot Root() { return CurrentUserRoot(); }
// Every test reads and writes this one key; the test files written with WriteFile name it in
// brackets, as "[\Software\Tallowin\Rowlens]".
const QString kKey = QStringLiteral("\\Software\\Tallowin\\Rowlens");

// Gives an empty array when the file cannot be opened, so a comparison with expected contents
// fails instead of stopping the run.
QByteArray ReadFile(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
// Makes the folder first, because the store file's folder does not exist until the first save.
void WriteFile(const QString& name, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(name).absolutePath());
  QFile file(name);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}
}  // namespace

class SettingsTest : public QObject {
  Q_OBJECT
 private slots:
  // Each test gets a new home and so starts without a store file. Problems the registry routines
  // report are collected in reports_ so a test can count them.
  void init() {
    home_ = std::make_unique<TestHome>();
    reports_.clear();
    SetRegistryProblemReporter([this](const QString& text) { reports_ << text; });
  }
  // The reporter is cleared before the home goes, because its lambda captures this test object.
  void cleanup() {
    SetRegistryProblemReporter(nullptr);
    home_.reset();
  }

  // Text keys sort by the stored locale: the user's at the first start,
  // stored when the window ends, kept when the user's locale changes later.
  void collationLocaleIsTheUsersAtFirstStartAndThenKept() {
    // The environment belongs to the whole process, so LC_ALL is kept here and restored at the
    // end, or later tests would sort by this test's locale.
    const QByteArray saved = qgetenv("LC_ALL");
    const QString value = QString::fromLatin1(kCollationLocaleValue);
    qputenv("LC_ALL", "de_DE.UTF-8");
    {
      // The window's scope ends before the store is read, because settings are saved only when the
      // window is destroyed.
      TFrmRowlMainTst window(nullptr, QStringList());
      QCOMPARE(QString::fromStdString(QBCollationLocale()), QStringLiteral("de_DE"));
      QVERIFY(!QFile::exists(home_->StoreFile()));
    }
    QCOMPARE(ReadRegistryValue(Root(), kKey, value, QString()).toString(), QStringLiteral("de_DE"));
    // The user's locale now differs from the stored one, and the stored one still wins.
    qputenv("LC_ALL", "sv_SE.UTF-8");
    QCOMPARE(LoadCollationLocale(), QStringLiteral("de_DE"));
    QCOMPARE(QString::fromStdString(QBCollationLocale()), QStringLiteral("de_DE"));
    // Only an explicit write of the value changes the locale that is loaded.
    WriteRegistryValue(Root(), kKey, value, QStringLiteral("sv_SE"));
    QCOMPARE(LoadCollationLocale(), QStringLiteral("sv_SE"));
    if (saved.isNull())
      qunsetenv("LC_ALL");
    else
      qputenv("LC_ALL", saved);
    // Puts the collation back, because the locale set above would otherwise stay in force for the
    // tests that follow.
    QBSetCollationLocale("");
  }

  void storeFileRoundTripsEveryTypeAndAwkwardText() {
    TRegStore store;
    // Quotes, a backslash, CR LF, a tab, a control character and a non-ASCII letter are all
    // characters the text format must escape or carry.
    TRegData text{TRegDataType::String, QStringLiteral("a \"quoted\" \\ name\r\nwith\ttabs \x01 and \u00e9"), 0, {}};
    // The largest 32-bit value shows that nothing is lost to sign or width.
    TRegData number{TRegDataType::Integer, {}, 0xFFFFFFFFu, {}};
    // The length is given so that the leading zero byte counts as data.
    TRegData bytes{TRegDataType::Binary, {}, 0, QByteArray("\x00\xff\x10", 3)};
    // Paths are written with and without a leading or trailing backslash. Reads below use a
    // different form of the same path, so paths must be normalised.
    store.SetValue(QStringLiteral("Software\\A"), QStringLiteral("Text = \"x\""), text);
    store.SetValue(QStringLiteral("\\Software\\A\\"), QStringLiteral("Number"), number);
    store.SetValue(QStringLiteral("\\Software\\B"), QStringLiteral("Bytes"), bytes);
    const TRegStore back = TRegStore::Parse(store.Serialize());
    QVERIFY(!back.Damaged());
    // Key paths and value names compare without regard to case.
    QCOMPARE(back.Value(QStringLiteral("\\software\\a"), QStringLiteral("text = \"X\""))->Text, text.Text);
    QCOMPARE(back.Value(QStringLiteral("\\Software\\A"), QStringLiteral("Number"))->Number, 0xFFFFFFFFu);
    QCOMPARE(back.Value(QStringLiteral("\\Software\\B"), QStringLiteral("Bytes"))->Bytes, bytes.Bytes);
    // Parsing and then serialising again gives the same bytes, so the format is stable.
    QVERIFY(back.Serialize() == store.Serialize());
  }

  // Each row must set Damaged; none may be partly accepted.
  void damagedStoreTexts_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("value before any key") << QByteArray("\"Width\"=dword:5\n");
    QTest::newRow("unknown type") << QByteArray("[\\K]\n\"Width\"=qword:5\n");
    // 4294967296 is one more than the largest 32-bit value.
    QTest::newRow("dword too large") << QByteArray("[\\K]\n\"Width\"=dword:4294967296\n");
    QTest::newRow("unterminated string") << QByteArray("[\\K]\n\"Name\"=sz:\"abc\n");
    QTest::newRow("odd hex digits") << QByteArray("[\\K]\n\"B\"=binary:abc\n");
    QTest::newRow("not hex") << QByteArray("[\\K]\n\"B\"=binary:zz\n");
    QTest::newRow("garbage line") << QByteArray("[\\K]\nhello\n");
    QTest::newRow("unclosed key") << QByteArray("[\\K\n");
    // The size is given because the text starts with a zero byte.
    QTest::newRow("binary junk") << QByteArray("\x00\x01\x02[", 4);
  }
  void damagedStoreTexts() {
    QFETCH(QByteArray, content);
    QVERIFY(TRegStore::Parse(content).Damaged());
  }

  void typedValuesRoundTrip() {
    // A leap day with milliseconds checks that the date keeps every part.
    const QDateTime when(QDate(2024, 2, 29), QTime(13, 45, 30, 250));
    // The values are stored as V0, V1 and so on by their index, so V5 is the float and V7 the
    // date.
    const QList<QVariant> values = {
        QVariant::fromValue<short>(-12),
        QVariant::fromValue<uchar>(200),
        QVariant(-5),
        QVariant(true),
        QVariant(2.5),
        QVariant(1.25f),
        QVariant::fromValue(TCurrency{123456789}),
        QVariant(when),
        QVariant(QStringLiteral("text")),
        QVariant(QByteArray("abc")),
        QVariant::fromValue(QList<qint16>{1, -2, 3}),
        QVariant::fromValue(QList<qint32>{100000, -7}),
        QVariant::fromValue(QList<double>{0.5, -1e300}),
        QVariant::fromValue(QList<bool>{true, false}),
    };
    for (qsizetype i = 0; i < values.size(); ++i) {
      const QString name = QStringLiteral("V%1").arg(i);
      WriteRegistryValue(Root(), kKey, name, values[i]);
      // A default of the same type and shape, but another content.
      QVariant blank = values[i];
      // Byte arrays and lists get a zero-filled default of the same length, because a read takes
      // the size of an array from the default. Other types use the value itself.
      if (blank.typeId() == QMetaType::QByteArray) blank = QByteArray(3, '\0');
      else if (blank.metaType() == QMetaType::fromType<QList<qint16>>()) blank = QVariant::fromValue(QList<qint16>(3));
      else if (blank.metaType() == QMetaType::fromType<QList<qint32>>()) blank = QVariant::fromValue(QList<qint32>(2));
      else if (blank.metaType() == QMetaType::fromType<QList<double>>()) blank = QVariant::fromValue(QList<double>(2));
      else if (blank.metaType() == QMetaType::fromType<QList<bool>>()) blank = QVariant::fromValue(QList<bool>(2));
      const QVariant back = ReadRegistryValue(Root(), kKey, name, blank);
      QCOMPARE(back.metaType(), values[i].metaType());
      QVERIFY2(back == values[i], qPrintable(name));
    }
    // Floats, currency and dates are eight bytes of binary data.
    const TRegStore store = TRegStore::Load(home_->StoreFile());
    // The float takes eight bytes even though it is a four-byte type.
    QCOMPARE(store.Value(kKey, QStringLiteral("V5"))->Bytes.size(), 8);
    QCOMPARE(store.Value(kKey, QStringLiteral("V7"))->Type, TRegDataType::Binary);
  }

  void valueOfAnotherTypeRaises_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("asked");
    // Each row stores one type and asks with a default of another type. In the last row, 7 bytes
    // do not fit three 16-bit items (6 bytes).
    QTest::newRow("string read as integer") << QVariant(QStringLiteral("597")) << QVariant(501);
    QTest::newRow("integer read as string") << QVariant(8) << QVariant(QStringLiteral("x"));
    QTest::newRow("string read as Boolean") << QVariant(QStringLiteral("1")) << QVariant(false);
    QTest::newRow("integer read as double") << QVariant(3) << QVariant(1.0);
    QTest::newRow("short binary read as date") << QVariant(QByteArray("abc")) << QVariant(QDateTime::currentDateTime());
    QTest::newRow("binary larger than the array")
        << QVariant(QByteArray(7, 'x')) << QVariant::fromValue(QList<qint16>(3));
  }
  void valueOfAnotherTypeRaises() {
    QFETCH(QVariant, stored);
    QFETCH(QVariant, asked);
    WriteRegistryValue(Root(), kKey, QStringLiteral("Value"), stored);
    QVERIFY_THROWS_EXCEPTION(ERegistryException, ReadRegistryValue(Root(), kKey, QStringLiteral("Value"), asked));
  }

  void missingValuesAndUnstorableTypesKeepTheDefault() {
    // A value that is not there gives back the default unchanged.
    QCOMPARE(ReadRegistryValue(Root(), kKey, QStringLiteral("Nothing"), QVariant(42)), QVariant(42));
    // A point has no stored form, so the write does nothing and no file is created.
    WriteRegistryValue(Root(), kKey, QStringLiteral("Point"), QVariant(QPoint(1, 2)));
    QVERIFY(!QFile::exists(home_->StoreFile()));  // nothing to write, nothing written
    // Any non-zero integer reads as true; a shorter binary fills the front of an array.
    WriteFile(home_->StoreFile(), "[\\Software\\Tallowin\\Rowlens]\n\"Flag\"=dword:7\n\"Arr\"=binary:0100\n");
    // "FLAG" finds "Flag", so the name match ignores case.
    QCOMPARE(ReadRegistryValue(Root(), kKey, QStringLiteral("FLAG"), QVariant(false)), QVariant(true));
    // The two bytes 01 00 become the first item, 1. The second item keeps the default's 9.
    QCOMPARE(ReadRegistryValue(Root(), kKey, QStringLiteral("Arr"), QVariant::fromValue(QList<qint16>{9, 9})),
             QVariant::fromValue(QList<qint16>{1, 9}));
  }

  void firstRunWritesNothingUntilTheWindowEndsThenAllSeventeen() {
    // The window is held by a pointer so the test can choose when it is destroyed, and so when the
    // save runs.
    auto window = std::make_unique<TFrmRowlMainTst>(nullptr, QStringList());
    QVERIFY(!QFile::exists(home_->StoreFile()));
    // Not even the folder is created before the save.
    QVERIFY(!QDir(QFileInfo(home_->StoreFile()).absolutePath()).exists());
    window.reset();
    const TRegStore store = TRegStore::Load(home_->StoreFile());
    QVERIFY(!store.Damaged());
    // All seventeen names must be present after the first save.
    const char* const names[] = {"Width", "Height", "ConfirmDeletion", "PersistantEdit", "ShowNavBar", "ShowToolBar",
                                 "ChangesOnExit", "GridFontCharSet", "GridFontColor", "GridFontName", "GridFontPitch",
                                 "GridFontSize", "GridFontStyleBold", "GridFontStyleItalic", "GridFontStyleUnderLine",
                                 "GridFontStyleStrikeOut", "EyeCandy"};
    for (const char* name : names) QVERIFY2(store.Value(kKey, QLatin1String(name)), name);
    QCOMPARE(store.Value(kKey, QStringLiteral("GridFontName"))->Type, TRegDataType::String);
    QCOMPARE(store.Value(kKey, QStringLiteral("GridFontColor"))->Number, 0x80000008u);
    // The default width of 501 is below the window's minimum and shows as 597.
    QCOMPARE(store.Value(kKey, QStringLiteral("Width"))->Number, 597u);
    QCOMPARE(store.Value(kKey, QStringLiteral("Height"))->Number, 376u);
  }

  void storedSizeIsAppliedWithinTheMinimum() {
    // A width of 400 is raised to the minimum of 597. A height of 500 is applied as stored.
    WriteRegistryValue(Root(), kKey, QStringLiteral("Width"), 400);
    WriteRegistryValue(Root(), kKey, QStringLiteral("Height"), 500);
    TFrmRowlMainTst window(nullptr, QStringList());
    QCOMPARE(window.width(), 597);
    QCOMPARE(window.height(), 500);
  }

  void maximisedOrMinimisedWindowKeepsTheStoredSize() {
    // The window is maximised or minimised and then resized. Its destruction must leave the stored
    // 700 by 450 as it was.
    for (const Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowMinimized}) {
      WriteRegistryValue(Root(), kKey, QStringLiteral("Width"), 700);
      WriteRegistryValue(Root(), kKey, QStringLiteral("Height"), 450);
      {
        TFrmRowlMainTst window(nullptr, QStringList());
        window.show();
        window.setWindowState(state);
        window.resize(900, 800);
        // Events are processed so the state change takes effect before the window is destroyed.
        QCoreApplication::processEvents();
      }
      QCOMPARE(ReadRegistryValue(Root(), kKey, QStringLiteral("Width"), 0), QVariant(700));
      QCOMPARE(ReadRegistryValue(Root(), kKey, QStringLiteral("Height"), 0), QVariant(450));
    }
    {
      // In the normal state a resize is saved.
      TFrmRowlMainTst window(nullptr, QStringList());
      window.resize(800, 600);
    }
    QCOMPARE(ReadRegistryValue(Root(), kKey, QStringLiteral("Width"), 0), QVariant(800));
  }

  void allFourFontStylesRoundTrip() {
    // All four flags are set, so a flag that is dropped or swapped with another shows up.
    GridFont.Bold = GridFont.Italic = GridFont.UnderLine = GridFont.StrikeOut = true;
    GridFont.Name = QStringLiteral("DejaVu Sans Mono");
    GridFont.Size = 11;
    SaveSettings();
    for (const char* name :
         {"GridFontStyleBold", "GridFontStyleItalic", "GridFontStyleUnderLine", "GridFontStyleStrikeOut"})
      QCOMPARE(TRegStore::Load(home_->StoreFile()).Value(kKey, QLatin1String(name))->Number, 1u);
    // The globals are reset so that only LoadSettings can bring the values back; the next line
    // checks that the reset worked.
    InitGlobalSettings();
    QVERIFY(!GridFont.Bold);
    LoadSettings();
    const QFont font = GridFont.ToFont();
    QVERIFY(font.bold() && font.italic() && font.underline() && font.strikeOut());
    QCOMPARE(font.pointSize(), 11);
    QCOMPARE(GridFont.Name, QStringLiteral("DejaVu Sans Mono"));
  }

  void wrongTypeStopsTheLoadAndLeavesLaterValuesAtTheirDefaults() {
    // ShowNavBar holds text where an integer is expected. Width comes before it and is loaded.
    // ChangesOnExit and EyeCandy come after it and keep their defaults.
    WriteFile(home_->StoreFile(),
              "[\\Software\\Tallowin\\Rowlens]\n\"Width\"=dword:800\n\"ShowNavBar\"=sz:\"no\"\n"
              "\"ChangesOnExit\"=dword:0\n\"EyeCandy\"=dword:1\n");
    QVERIFY_THROWS_EXCEPTION(ERegistryException, LoadSettings());
    QCOMPARE(Options.Width, 800);
    QVERIFY(Options.ShowNavBar);
    QCOMPARE(Options.ChangesOnExit, int(ChangesOnExitAsk));
    QVERIFY(!Options.EyeCandy);
  }

  void damagedFileGivesDefaultsIsReportedOnceAndSurvivesUntilSave() {
    // The first line can be read and the second cannot, so the whole file counts as damaged.
    const QByteArray damaged("[\\Software\\Tallowin\\Rowlens]\n\"Width\"=dword:800\nthis is not a value\n");
    WriteFile(home_->StoreFile(), damaged);
    {
      TFrmRowlMainTst window(nullptr, QStringList());
      QCOMPARE(Options.Width, 501);  // defaults, not the readable first line
      QCOMPARE(window.width(), 597);
      QCOMPARE(reports_.size(), 1);
      LoadSettings();  // a second load of the same file says nothing new
      QCOMPARE(reports_.size(), 1);
      // The damaged file is left untouched while the window lives.
      QCOMPARE(ReadFile(home_->StoreFile()), damaged);
    }
    // Saving replaces it and keeps the damaged file aside.
    QVERIFY(!TRegStore::Load(home_->StoreFile()).Damaged());
    // The save moves the damaged file aside under the ".damaged" suffix before writing the new
    // store.
    QCOMPARE(ReadFile(home_->StoreFile() + QStringLiteral(".damaged")), damaged);
  }

  void saveLeavesNoTemporaryFilesBehind() {
    // A second save replaces a store that already exists, which goes through a different path than
    // the first save.
    SaveSettings();
    SaveSettings();
    const QStringList entries = QDir(QFileInfo(home_->StoreFile()).absolutePath()).entryList(QDir::Files);
    // After both saves only the store itself remains in the folder, with no temporary files.
    QCOMPARE(entries, QStringList{QStringLiteral("registry")});
    // Neither the group nor other users may read the store.
    QCOMPARE(QFileInfo(home_->StoreFile()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());
  }

 private:
  // Recreated by init for every test and released in cleanup.
  std::unique_ptr<TestHome> home_;
  QStringList reports_;
};

// Runs every private slot in order, with init and cleanup around each one.
QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
