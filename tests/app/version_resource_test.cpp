// The version block: written and read back, the program's own block as the
// build embeds it, damaged blocks, and the memory figures' parsers.
#include "TWMemoryStatus.h"
#include "TWVersionResource.h"
#include "VersionFile.h"
#include "base/qbresource.h"

#include <QtTest>

// The key passed to QBFindResource to find the version block the build embeds in this program.
extern const char RowlVersionResourceName[];

namespace {

// The sample holds non-ASCII text, an empty value and values of one and four characters, so the
// round trip and the size check meet strings of differing lengths. Language and CodePage are not
// set here.
TVersionInfo Sample() {
  TVersionInfo info;
  ParseVersionNumber("3.0.7.300", info.Fixed.FileVersionMS, info.Fixed.FileVersionLS);
  info.Strings = {{u"CompanyName", u"Firma æøå"}, {u"FileVersion", u"3.0.7.300"}, {u"Empty", u""},
                  {u"Odd", u"x"}, {u"ABC", u"abcd"}};
  return info;
}

}  // namespace

class VersionResourceTest : public QObject {
  Q_OBJECT
 private slots:
  void writtenBlockReadsBack() {
    const TVersionInfo info = Sample();
    const std::vector<uint8_t> block = BuildVersionBlock(info);
    // The whole block's size must be a multiple of four bytes.
    QCOMPARE(block.size() % 4, size_t{0});
    const std::optional<TVersionInfo> back = ReadVersionBlock(block);
    QVERIFY(back);
    QVERIFY(back->Strings == info.Strings);
    QCOMPARE(back->Fixed.FileVersionMS, uint32_t{0x00030000});
    QCOMPARE(back->Fixed.FileVersionLS, uint32_t{0x0007012C});
    // Sample never sets these two fields, so the values read back are the ones TVersionInfo and
    // the builder supply by default.
    QCOMPARE(back->Language, uint16_t{0x0406});
    QCOMPARE(back->CodePage, uint16_t{1252});
  }

  void theProgramCarriesItsVersion() {
    // The block must be found under that name and must parse. Each key listed below must then
    // appear among its strings.
    const std::optional<TqbResourceBytes> block = QBFindResource(RowlVersionResourceName);
    QVERIFY(block);
    const std::optional<TVersionInfo> info = ReadVersionBlock(*block);
    QVERIFY(info);
    QMap<QString, QString> strings;
    QStringList keys;
    for (const TVersionString& s : info->Strings) {
      keys << QString::fromStdU16String(s.Key);
      strings[keys.last()] = QString::fromStdU16String(s.Value);
    }
    for (const char* key : {"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                            "LegalTrademarks", "OriginalFilename", "ProductName", "Comments", "Programmers", "SMTP",
                            "HTTP"})
      QVERIFY2(keys.contains(QLatin1String(key)), key);
    // The expected values come from the version file. An empty FileVersion fails with that file's
    // name as the message.
    const QString version = VersionFileValue(QStringLiteral("FileVersion"));
    QVERIFY2(!version.isEmpty(), ROWLENS_VERSION_FILE);
    QCOMPARE(strings["FileVersion"], version);
    QCOMPARE(strings["ProductVersion"], VersionFileValue(QStringLiteral("ProductVersion")));
    QCOMPARE(strings["InternalName"], QStringLiteral("Rowlens"));
    QCOMPARE(strings["ProductName"], QStringLiteral("Rowlens"));
    QCOMPARE(strings["OriginalFilename"], QFileInfo(QStringLiteral(ROWLENS_EXE)).fileName());
    // The version text is split into the same two 32-bit words. Both being zero means it did not
    // parse, so that case is refused before the compare with the fixed information.
    const TVersionWords words = VersionWordsOf(version);
    QVERIFY2(words.High != 0 || words.Low != 0, qPrintable(version));
    QCOMPARE(info->Fixed.FileVersionMS, words.High);
    QCOMPARE(info->Fixed.FileVersionLS, words.Low);
  }

  // Every cut-off block and every damaged length word: the reader stays
  // inside the bytes (the sanitizer builds see any overread) and a block cut
  // short is no version block at all.
  void damagedBlocksAreReadSafely() {
    const TVersionInfo sample = Sample();
    const std::vector<uint8_t> block = BuildVersionBlock(sample);
    // size runs from 0 to one short of the full block, so every strict prefix is tried, down to an
    // empty one.
    for (size_t size = 0; size < block.size(); ++size) {
      // A copy of exactly Size bytes, so that any overread leaves the heap block.
      const std::vector<uint8_t> prefix(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
      QVERIFY(!ReadVersionBlock(prefix));
    }
    size_t read = 0;
    // The 16-bit word at each even offset is overwritten, low byte first. Four values are tried:
    // zero, a small length, the largest value and one past the block size.
    for (size_t at = 0; at + 1 < block.size(); at += 2) {
      for (uint16_t value : {uint16_t{0}, uint16_t{5}, uint16_t{0xFFFF}, uint16_t(block.size() + 1)}) {
        std::vector<uint8_t> damaged = block;
        damaged[at] = static_cast<uint8_t>(value & 0xFF);
        damaged[at + 1] = static_cast<uint8_t>(value >> 8);
        // A damaged block may read as no block, throw TVersionBlockError, or read with at most one
        // string more than the sample. Any of these passes.
        try {
          if (const std::optional<TVersionInfo> info = ReadVersionBlock(damaged)) {
            QVERIFY(info->Strings.size() <= sample.Strings.size() + 1);
            ++read;
          }
        } catch (const TVersionBlockError&) {
        }
      }
    }
    QVERIFY(read > 0);  // damage inside a string leaves the rest readable
  }

  void blocksThatAreNotVersions_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("outcome");  // "none" or "unrecognised"
    std::vector<uint8_t> good = BuildVersionBlock(Sample());
    // A "none" row must give an empty optional, while an "unrecognised" row must throw
    // TVersionBlockError.
    QTest::newRow("empty") << QByteArray() << "none";
    QByteArray wrongKey(reinterpret_cast<const char*>(good.data()), qsizetype(good.size()));
    wrongKey[6] = 'W';  // first letter of the key
    QTest::newRow("other key") << wrongKey << "none";
    // The root node alone: the fixed information but no string table.
    QByteArray rootOnly(reinterpret_cast<const char*>(good.data()), 92);
    // The root's length word is written low byte first and set to 92, so the root claims exactly
    // the bytes kept.
    rootOnly[0] = 92;
    rootOnly[1] = 0;
    QTest::newRow("no strings") << rootOnly << "unrecognised";
    QByteArray renamed(reinterpret_cast<const char*>(good.data()), qsizetype(good.size()));
    renamed[92 + 6] = 'X';  // "StringFileInfo" becomes "XtringFileInfo"
    QTest::newRow("no StringFileInfo") << renamed << "unrecognised";
  }
  void blocksThatAreNotVersions() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, outcome);
    const std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    if (outcome == "none") {
      QVERIFY(!ReadVersionBlock(span));
    } else {
      QVERIFY_THROWS_EXCEPTION(TVersionBlockError, ReadVersionBlock(span));
    }
  }

  void versionNumbers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint32>("ms");
    QTest::addColumn<quint32>("ls");
    // Each word holds two 16-bit parts: 4 and 10 give 0x0004000A, and 0 and 65535 give 0x0000FFFF.
    QTest::newRow("four parts") << "4.10.0.65535" << true << 0x0004000Au << 0x0000FFFFu;
    // Missing parts count as zero, so "3.7" leaves the low word at 0.
    QTest::newRow("two parts") << "3.7" << true << 0x00030007u << 0u;
    QTest::newRow("five parts") << "1.2.3.4.5" << false << 0u << 0u;
    QTest::newRow("empty part") << "1..2" << false << 0u << 0u;
    // 65536 does not fit in 16 bits.
    QTest::newRow("too large") << "65536.0" << false << 0u << 0u;
    QTest::newRow("letters") << "1.2b" << false << 0u << 0u;
  }
  void versionNumbers() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(quint32, ms);
    QFETCH(quint32, ls);
    uint32_t gotMs = 0, gotLs = 0;
    if (!valid) {
      // Invalid text throws std::invalid_argument. The expected words of such rows are never
      // compared.
      QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ParseVersionNumber(text.toStdString(), gotMs, gotLs));
      return;
    }
    ParseVersionNumber(text.toStdString(), gotMs, gotLs);
    QCOMPARE(gotMs, ms);
    QCOMPARE(gotLs, ls);
  }

  void memoryFiguresParse() {
    TMemoryStatus status;
    ParseMemInfo("MemTotal:       2048 kB\nMemFree:   100 kB\nMemAvailable:    1024 kB\n"
                 "SwapTotal:  512 kB\nSwapFree:   256 kB\n",
                 status);
    // The figures are given in kB and come back in bytes: 2048 kB is 2,097,152.
    QCOMPARE(status.TotalPhys, uint64_t{2048 * 1024});
    QCOMPARE(status.AvailPhys, uint64_t{1024 * 1024});
    QCOMPARE(status.TotalPageFile, uint64_t{512 * 1024});
    QCOMPARE(status.AvailPageFile, uint64_t{256 * 1024});
    // Older kernels give no MemAvailable; the free memory stands in.
    ParseMemInfo("MemTotal: 10 kB\nMemFreeX: 1 kB\nMemFree: 3 kB\n", status);
    QCOMPARE(status.AvailPhys, uint64_t{3 * 1024});
    // The same status is reused, and the swap total from the first parse is gone, so every field
    // is set afresh. The MemFreeX line is not taken for MemFree either.
    QCOMPARE(status.TotalPageFile, uint64_t{0});
    // Only the VmSize line counts, not VmPeak. Spaces and tabs after the colon are skipped.
    QCOMPARE(ParseVmSize("Name:\tx\nVmPeak:\t 9 kB\nVmSize:\t    7 kB\n"), uint64_t{7 * 1024});
    // A VmSize line with no figure gives 0.
    QCOMPARE(ParseVmSize("VmSize:"), uint64_t{0});

    // The live figures only need to agree with each other: some physical memory, and each
    // available figure within its total.
    const TMemoryStatus machine = ReadMemoryStatus();
    QVERIFY(machine.TotalPhys > 0);
    QVERIFY(machine.AvailPhys <= machine.TotalPhys);
    QVERIFY(machine.AvailPageFile <= machine.TotalPageFile);
    QVERIFY(machine.AvailVirtual > 0 && machine.AvailVirtual < machine.TotalVirtual);
  }
};

QTEST_MAIN(VersionResourceTest)
#include "version_resource_test.moc"
