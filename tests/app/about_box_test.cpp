// The about box: its texts, the rows of the version view from the program's
// own version resource and from small fixture blocks, the memory view,
// switching between them, and where the box is placed.
#include "RowlMainTstImages.h"
#include "TWAboutVersion.h"
#include "TWMemoryStatus.h"
#include "TWVersionResource.h"
#include "VersionFile.h"
#include "base/qbresource.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

// The name under which the program's version block is registered; TVersionOverride swaps what is
// registered under it.
extern const char RowlVersionResourceName[];

// These types travel through QTest::addColumn and QFETCH, which need them declared as metatypes.
Q_DECLARE_METATYPE(std::vector<TVersionString>)
Q_DECLARE_METATYPE(std::optional<std::vector<uint8_t>>)

namespace {

using Rows = QList<QPair<QString, QString>>;

// Reads only top-level items, caption from column 0 and value from column 1, so the result works
// for both the version view and the memory view.
Rows RowsOf(const TFrmTWVersionAbout& box) {
  Rows rows;
  for (int i = 0; i < box.ListViewVersion->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = box.ListViewVersion->topLevelItem(i);
    rows << qMakePair(item->text(0), item->text(1));
  }
  return rows;
}

// The first row with that caption wins; a missing caption gives a null string, which the tests use
// to show that no row exists.
QString ValueOf(const Rows& rows, const QString& caption) {
  for (const auto& row : rows)
    if (row.first == caption) return row.second;
  return {};
}

QStringList CaptionsOf(const Rows& rows) {
  QStringList captions;
  for (const auto& row : rows) captions << row.first;
  return captions;
}

// Puts another block (or none) in place of the program's version resource
// while it lives, then brings the program's back.
class TVersionOverride {
 public:
  // The program's own bytes are copied before unregistering; a nullopt block leaves no version
  // resource at all while the object lives.
  explicit TVersionOverride(std::optional<std::vector<uint8_t>> block) {
    const std::optional<TqbResourceBytes> own = QBFindResource(RowlVersionResourceName);
    if (own) saved_.assign(own->begin(), own->end());
    QBUnregisterResource(RowlVersionResourceName);
    if (block) QBRegisterResource(RowlVersionResourceName, *block);
  }
  ~TVersionOverride() {
    QBUnregisterResource(RowlVersionResourceName);
    // Restores only when something was saved, so a run without its own resource ends with none
    // registered.
    if (!saved_.empty()) QBRegisterResource(RowlVersionResourceName, saved_);
  }
  TVersionOverride(const TVersionOverride&) = delete;
  TVersionOverride& operator=(const TVersionOverride&) = delete;

 private:
  std::vector<uint8_t> saved_;
};

// Only the string table is filled; every other part of the block keeps its default.
std::vector<uint8_t> Block(std::vector<TVersionString> strings) {
  TVersionInfo info;
  info.Strings = std::move(strings);
  return BuildVersionBlock(info);
}

// Each entry is "raw key=caption", the form the main window passes to the box.
const QStringList kMainWindowMap = {"Programmers=Programmers", "HTTP=Homepage", "SMTP=E-Mail"};

}  // namespace

class AboutBoxTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Rowlens"));
    QApplication::setWindowIcon(ApplicationIcon());
  }

  void englishAsTheMainWindowOpensIt() {
    const auto box = CreateAboutBox(nullptr, kMainWindowMap, true);
    QCOMPARE(box->windowTitle(), QStringLiteral("About - Rowlens"));
    // The box keeps a fixed size, which the screenshot below depends on.
    QCOMPARE(box->size(), QSize(313, 325));
    QCOMPARE(box->LabelVersionTxt->text(), QStringLiteral("Version"));
    QCOMPARE(box->LabelProductTxt->text(), QStringLiteral("Product name"));
    QCOMPARE(box->LabelVersion->text(), VersionFileValue(QStringLiteral("FileVersion")));
    QCOMPARE(box->LabelProduct->text(), QStringLiteral("Rowlens"));
    QVERIFY(!box->LabelDescription->text().isEmpty());
    QVERIFY(box->ImageAppIcon->pixmap().size() == QSize(32, 32));
    QCOMPARE(box->BitBtnMemory->text(), QStringLiteral("&Memory"));
    QCOMPARE(box->BitBtnOK->text(), QStringLiteral("Ok"));
    QVERIFY(box->BitBtnOK->isDefault());
    QVERIFY(!box->BitBtnMemory->isHidden());
    QVERIFY(box->BitBtnVersion->isHidden());
    QCOMPARE(box->ListViewVersion->headerItem()->text(0), QStringLiteral("Resource"));
    QCOMPARE(box->ListViewVersion->headerItem()->text(1), QStringLiteral("Value"));

    const Rows rows = RowsOf(*box);
    QCOMPARE(ValueOf(rows, "Homepage"), QStringLiteral("https://rowlens.example.org"));
    QVERIFY(!ValueOf(rows, "E-Mail").isEmpty());
    QVERIFY(!ValueOf(rows, "Programmers").isEmpty());
    QCOMPARE(ValueOf(rows, "Original filename"), QFileInfo(QStringLiteral(ROWLENS_EXE)).fileName());
    QCOMPARE(ValueOf(rows, "Internal name"), QStringLiteral("Rowlens"));
    QCOMPARE(ValueOf(rows, "Product version"), VersionFileValue(QStringLiteral("ProductVersion")));
    const QStringList captions = CaptionsOf(rows);
    // The version, product and description go to the labels; the empty
    // trademarks make no row; nothing is listed under its raw key.
    for (const char* absent : {"Version", "Product name", "Description", "Legal trademarks", "HTTP", "SMTP",
                                "FileVersion", "CompanyName"})
      QVERIFY2(!captions.contains(QLatin1String(absent)), absent);
    // Rows must come out sorted without regard to case; the sorted copy is compared with the rows
    // as listed.
    QStringList sorted = captions;
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    QCOMPARE(captions, sorted);
    QVERIFY(box->grab().save(shots_.filePath(QStringLiteral("about_version.png"))));
  }

  void danishByDefault() {
    // Built without a caption map or language flag, the box uses its Danish texts.
    TFrmTWVersionAbout box;
    QCOMPARE(box.windowTitle(), QStringLiteral("Om - Rowlens"));
    QCOMPARE(box.LabelProductTxt->text(), QStringLiteral("Produkt navn"));
    QCOMPARE(box.BitBtnMemory->text(), QStringLiteral("&Hukommelse"));
    QCOMPARE(box.ListViewVersion->headerItem()->text(1), QStringLiteral("Værdi"));
    const Rows rows = RowsOf(box);
    QVERIFY(!ValueOf(rows, "Firma navn").isEmpty());
    QVERIFY(!ValueOf(rows, "Kopirettigheder").isEmpty());
    // No caption map yet: the custom keys are listed under their own names.
    QCOMPARE(ValueOf(rows, "HTTP"), QStringLiteral("https://rowlens.example.org"));
  }

  // Small blocks in place of the program's: which entries become rows, and
  // under which captions.
  void versionRows_data() {
    QTest::addColumn<std::vector<TVersionString>>("strings");
    QTest::addColumn<QStringList>("captionMap");
    QTest::addColumn<QString>("version");
    QTest::addColumn<Rows>("rows");
    // FileVersion goes to the version label, not to a row; Build has no map entry and keeps its
    // name; HTTP is shown as Homepage; rows come out sorted.
    QTest::newRow("custom key not in the map keeps its name")
        << std::vector<TVersionString>{{u"FileVersion", u"9.8"}, {u"Build", u"release"}, {u"HTTP", u"h"}}
        << QStringList{"HTTP=Homepage"} << "9.8" << Rows{{"Build", "release"}, {"Homepage", "h"}};
    // No FileVersion in the block, so the label reads "Not available".
    QTest::newRow("empty values are not listed")
        << std::vector<TVersionString>{{u"CompanyName", u""}, {u"Custom", u""}, {u"Comments", u"c"}}
        << QStringList{} << "Not available" << Rows{{"Comments", "c"}};
    // InternalName has a built-in caption, which the map entry "Other" does not replace.
    QTest::newRow("standard keys take the text set over the map")
        << std::vector<TVersionString>{{u"InternalName", u"i"}, {u"ProductVersion", u"p"}}
        << QStringList{"InternalName=Other"} << "Not available"
        << Rows{{"Internal name", "i"}, {"Product version", "p"}};
    // Both entries match SMTP without regard to case; only the first is used.
    QTest::newRow("the first of duplicate map entries counts")
        << std::vector<TVersionString>{{u"SMTP", u"m"}} << QStringList{"SMTP=E-Mail", "smtp=Mail"}
        << "Not available" << Rows{{"E-Mail", "m"}};
  }
  void versionRows() {
    QFETCH(std::vector<TVersionString>, strings);
    QFETCH(QStringList, captionMap);
    QFETCH(QString, version);
    QFETCH(Rows, rows);
    // The fixture must exist before the box is built, because the box reads the resource when it
    // is created.
    TVersionOverride fixture(Block(strings));
    const auto box = CreateAboutBox(nullptr, captionMap, true);
    QCOMPARE(box->LabelVersion->text(), version);
    QCOMPARE(RowsOf(*box), rows);
  }

  void noUsableVersionBlock_data() {
    QTest::addColumn<std::optional<std::vector<uint8_t>>>("block");
    QTest::newRow("none") << std::optional<std::vector<uint8_t>>();
    // A block of equal bytes that is not a version block at all.
    QTest::newRow("other key") << std::optional<std::vector<uint8_t>>(std::vector<uint8_t>(64, 0x41));
    // A real block cut to 92 bytes, its leading two bytes rewritten to 92 and 0, so that it holds
    // the root but no string table.
    std::vector<uint8_t> rootOnly = Block({{u"FileVersion", u"1.0"}});
    rootOnly.resize(92);
    rootOnly[0] = 92;
    rootOnly[1] = 0;
    QTest::newRow("no string table") << std::optional<std::vector<uint8_t>>(rootOnly);
  }
  void noUsableVersionBlock() {
    QFETCH(std::optional<std::vector<uint8_t>>, block);
    TVersionOverride fixture(block);
    const auto english = CreateAboutBox(nullptr, kMainWindowMap, true);
    QCOMPARE(english->LabelVersion->text(), QStringLiteral("Not available"));
    QCOMPARE(english->ListViewVersion->topLevelItemCount(), 0);
    // The Danish box reads the same missing block and shows its own "not available" text.
    TFrmTWVersionAbout danish;
    QCOMPARE(danish.LabelVersion->text(), QStringLiteral("Ikke tilgængelig"));
  }

  void switchingViewsRebuildsTheRows() {
    const auto box = CreateAboutBox(nullptr, kMainWindowMap, true);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    const Rows versionRows = RowsOf(*box);
    QVERIFY(!versionRows.isEmpty());
    // Focus goes to the Memory button first so the click lands on a focused button.
    box->BitBtnMemory->setFocus();
    QTest::mouseClick(box->BitBtnMemory, Qt::LeftButton);
    QVERIFY(box->MemoryViewShown());
    QVERIFY(box->BitBtnMemory->isHidden());
    QVERIFY(!box->BitBtnVersion->isHidden());
    QCOMPARE(box->ListViewVersion->headerItem()->text(0), QStringLiteral("Memory"));
    QCOMPARE(box->ListViewVersion->headerItem()->text(1), QStringLiteral("Bytes"));
    const Rows memoryRows = RowsOf(*box);
    QCOMPARE(CaptionsOf(memoryRows), (QStringList{"Total physical", "Available physical", "Total pagefile",
                                                  "Available pagefile", "Total virtual", "Available virtual"}));
    for (const auto& row : memoryRows) {
      QString digits = row.second;
      // Figures carry the locale's group separator, so it is removed before the digits are parsed.
      digits.remove(QLocale().groupSeparator());
      bool ok = false;
      digits.toULongLong(&ok);
      QVERIFY2(ok, qPrintable(row.second));
    }
    // The values column is right-aligned, as the first row shows.
    QVERIFY(box->ListViewVersion->topLevelItem(0)->textAlignment(1) & Qt::AlignRight);
    QVERIFY(box->grab().save(shots_.filePath(QStringLiteral("about_memory.png"))));

    // Back to the version view: the rows are read again, so a changed
    // resource shows.
    {
      // The override lives only inside this block, so the program's resource is back before the
      // final comparison with the first rows.
      TVersionOverride fixture(Block({{u"Build", u"7"}}));
      QTest::mouseClick(box->BitBtnVersion, Qt::LeftButton);
      QCOMPARE(RowsOf(*box), (Rows{{"Build", "7"}}));
    }
    QVERIFY(!box->MemoryViewShown());
    QVERIFY(box->BitBtnVersion->isHidden());
    QTest::mouseClick(box->BitBtnMemory, Qt::LeftButton);
    // The memory view always lists six rows, whatever the resource held.
    QCOMPARE(RowsOf(*box).size(), 6);
    QTest::mouseClick(box->BitBtnVersion, Qt::LeftButton);
    QCOMPARE(RowsOf(*box), versionRows);
  }

  void memoryFiguresUseTheThousandsSeparator() {
    // The default locale is saved first because FormatBytes follows whatever default is set:
    // German gives 1.234.567, C gives 1,234,567.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(FormatBytes(1234567), QStringLiteral("1.234.567"));
    QLocale::setDefault(QLocale::c());
    QCOMPARE(FormatBytes(1234567), QStringLiteral("1,234,567"));
    TFrmTWVersionAbout box;
    TMemoryStatus status;
    status.TotalPhys = 8589934592;
    status.AvailVirtual = 999;
    box.ShowMemoryFigures(status);
    const Rows rows = RowsOf(box);
    // Fields left unset in status stay zero; row 0 is total physical and row 5 available virtual,
    // here with the Danish captions.
    QCOMPARE(rows[0], qMakePair(QStringLiteral("Fysisk total"), QStringLiteral("8,589,934,592")));
    QCOMPARE(rows[5], qMakePair(QStringLiteral("Virtuel ledig"), QStringLiteral("999")));
    QLocale::setDefault(before);
  }

  void captionMapIsSortedAndKeepsDuplicates() {
    TFrmTWVersionAbout box;
    // Entries are sorted on insertion without regard to case, and "b=2" and "B=3" are both kept.
    for (const char* entry : {"b=2", "A=1", "B=3", "c=4"}) box.AddCaption(QLatin1String(entry));
    QCOMPARE(box.CaptionMap(), (QStringList{"A=1", "b=2", "B=3", "c=4"}));
    // "B" matches "b=2" first, since that entry was added earlier and sorts ahead of "B=3".
    QCOMPARE(box.MappedCaption("B"), QStringLiteral("2"));
    QCOMPARE(box.MappedCaption("d"), QString());
  }

  // The box centres on its owner, then keeps fully on the screen.
  void placement() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget owner;
    // An owner of 400 by 300 centred on the screen, so the box can centre on it without touching a
    // screen edge.
    owner.setGeometry(screen.center().x() - 200, screen.center().y() - 150, 400, 300);
    {
      TFrmTWVersionAbout box(&owner);
      QCOMPARE(box.geometry().center(), owner.frameGeometry().center());
    }
    // Now the owner sits near the bottom-right corner, where centring would push the box off the
    // screen; the box is moved back until its right edge is the screen's last column.
    owner.setGeometry(screen.right() - 100, screen.bottom() - 80, 200, 160);
    TFrmTWVersionAbout box(&owner);
    QVERIFY(screen.contains(QRect(box.pos(), box.size())));
    // QRect::right() is the last pixel, hence the minus one on the box side.
    QCOMPARE(box.pos().x() + box.width() - 1, screen.right());
  }

  void showAboutBoxIsModalAndReleased() {
    QString shownTitle;
    // ShowAboutBox blocks in its modal loop, so the check and the Escape key have to run from a
    // timer that fires inside that loop.
    QTimer::singleShot(0, this, [&] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        shownTitle = modal->windowTitle();
        QTest::keyClick(modal, Qt::Key_Escape);
      }
    });
    ShowAboutBox(nullptr, kMainWindowMap, true);
    QCOMPARE(shownTitle, QStringLiteral("About - Rowlens"));
    const QWidgetList windows = QApplication::topLevelWidgets();
    // After ShowAboutBox returns, no about box is left among the top-level windows.
    QVERIFY(std::none_of(windows.begin(), windows.end(),
                         [](QWidget* w) { return qobject_cast<TFrmTWVersionAbout*>(w) != nullptr; }));
  }

 private:
  // Removed with the test object, as QTemporaryDir does by default.
  QTemporaryDir shots_;  // pictures of the box, this run's own
};

QTEST_MAIN(AboutBoxTest)
#include "about_box_test.moc"
