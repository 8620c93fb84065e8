// The consistency check of BLOB storage: a sound file passes, and each kind
// of planted damage is reported.
#include "storage/qbtbcheck_blob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "blob_table.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbdata.h"

using blob_test::BLOBTable;
using blob_test::PatchBytes;
using table_test::ScratchFolder;

namespace {

// Fixture whose SetUp commits three BLOBs of 10, 5000 and 0 bytes, each named by one record, then
// adds and deletes a fourth so the file also has a free chain. BLOBs and Records keep commit
// order, so BLOBs[1] is always the 5000-byte one.
class BLOBCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Path = Folder.File("checked.QB2");
    T = std::make_unique<BLOBTable>(Path);
    Dict.CheckValid();
    // Size 0 covers an empty BLOB. Each BLOB and its record share one transaction, so nr and ref
    // are both set when the lambda returns.
    for (const int32_t size : {10, 5000, 0}) {
      TqbInt64 nr, ref;
      T->Commit([&](const TqbTransInfo* t) {
        QBTblAddBLOB(T->Info(), t, nr);
        const std::string bytes(static_cast<size_t>(size), 'b');
        QBTblUpdateBLOB(T->Info(), t, nr, 0, size, bytes.data());
        std::vector<uint8_t> record(static_cast<size_t>(Dict.RecordLength()));
        Dict.InitRecord(record.data());
        // Field 1 of the record carries the BLOB name, which Check later collects to tell the
        // checker which BLOBs are referenced.
        Dict.SetRecordField(1, record.data(), &nr);
        QBTblAddRecord(T->Info(), t, ref, record.data());
      });
      BLOBs.push_back(nr);
      Records.push_back(ref);
    }
    // A freed BLOB leaves segments on the free chain.
    T->Commit([&](const TqbTransInfo* t) {
      // This BLOB gets content before it is deleted, so deleting it hands segments to the free
      // chain that the checks walk.
      TqbInt64 nr;
      QBTblAddBLOB(T->Info(), t, nr);
      QBTblUpdateBLOB(T->Info(), t, nr, 0, 3, "abc");
      QBTblDeleteBLOB(T->Info(), t, nr);
    });
  }

  // What the checker does: the records give the BLOB names.
  std::vector<TqbCheckProblem> Check() {
    std::vector<TqbCheckProblem> problems;
    T->Read([&](const TqbTransInfo* t) {
      // The file header from block 0 is copied and its block released before QBCheckBLOBs runs, so
      // the checker reads the header from the copy.
      std::vector<uint8_t> header(QB_FILE_HEADER_READ_SIZE);
      {
        TqbReleaseMethod r;
        uint8_t* b = QBBMGetBlock(T->Info(), t, 0, false, r);
        std::memcpy(header.data(), b, header.size());
        r.Release(b);
      }
      std::vector<TqbCheckBLOBName> named;
      std::vector<uint8_t> record(static_cast<size_t>(Dict.RecordLength()));
      TqbInt64 ref;
      // Starting from an empty ref yields the first record. The loop ends when QBTblNextRecord
      // returns ref 0, so every record's names are gathered before the single check.
      for (QBTblNextRecord(T->Info(), t, {}, ref, record.data()); ref.AsU64() != 0;
           QBTblNextRecord(T->Info(), t, ref, ref, record.data()))
        QBCheckCollectBLOBNames(Dict, static_cast<int32_t>(ref.AsU64() >> 12), 0, record.data(), named);
      QBCheckBLOBs(T->Info(), t, header.data(), named, true, problems);
    });
    return problems;
  }
  // Reads the 64-bit field at offset inside the segment at ref, in its own read transaction.
  TqbInt64 Field64(TqbInt64 ref, int offset) {
    TqbInt64 v;
    T->Read([&](const TqbTransInfo* t) { v = TqbBLOBSegment(T->Info(), t, ref, false).I64(offset); });
    return v;
  }

  ScratchFolder Folder;
  std::string Path;
  std::unique_ptr<BLOBTable> T;
  TqbServerDataDict Dict = blob_test::BLOBDictionary();
  std::vector<TqbInt64> BLOBs;
  std::vector<TqbInt64> Records;
};

// Puts each problem on its own line. An empty result means no problems, and comparing with ""
// prints every problem if a check fails.
std::string Joined(const std::vector<TqbCheckProblem>& problems) {
  std::string all;
  for (const TqbCheckProblem& p : problems) all += QBFormatCheckProblem(p) + "\n";
  return all;
}

TEST_F(BLOBCheckTest, SoundFilePasses) {
  EXPECT_EQ(Joined(Check()), "");
  // Checking again after reopening shows the file is also sound as read back from disk.
  T->Reopen();
  EXPECT_EQ(Joined(Check()), "");
}

TEST_F(BLOBCheckTest, PlantedDamageIsReported) {
  const TqbInt64 big = BLOBs[1];
  // The big BLOB's first lookup segment. Its header field gives the first content segment, which
  // the plants below damage.
  const TqbInt64 lookup = Field64(big, QB_SEG_FirstLookup);
  TqbInt64 content0;
  T->Read([&](const TqbTransInfo* t) {
    TqbBLOBSegment l(T->Info(), t, lookup, false);
    content0 = QBGetInt64(l.P, QB_SEG_Header);
  });
  // Head of the free chain from the file header. It is filled because SetUp deleted a BLOB.
  const TqbInt64 freeHead = [&] {
    TqbInt64 v;
    T->Read([&](const TqbTransInfo* t) {
      TqbReleaseMethod r;
      uint8_t* b = QBBMGetBlock(T->Info(), t, 0, false, r);
      v = QBGetInt64(b, QB_FH_FirstFreeBLOBSegment);
      r.Release(b);
    });
    return v;
  }();
  // All-ones value written over a link, so the chain ends at that segment.
  const TqbInt64 none{0xFFFFFFFFu, 0xFFFFFFFFu};
  struct Plant {
    const char* what;
    std::function<void()> patch;
    const char* reported;
  };
  // wrongCount 7 differs from the 3 live BLOBs; the deleted one is not counted.
  const int32_t wrongLength = 5001, wrongCount = 7, wrongUsed = 9;
  const TqbInt64 wrongOwner = TqbInt64::FromU64(12345);
  const std::vector<Plant> plants = {
      {"wrong length", [&] { PatchBytes(Path, big.AsU64() + QB_SEG_BLOBLength, &wrongLength, 4); },
       "counts 988 bytes, the length gives 989"},
      {"content chain cut", [&] { PatchBytes(Path, content0.AsU64() + QB_SEG_Next, &none, 8); },
       "content chain and lookup entry 1 disagree"},
      {"lookup link to a free segment",
       [&] { PatchBytes(Path, big.AsU64() + QB_SEG_FirstLookup, &freeHead, 8); },
       "expected lookup segment but segment marked with 'D'"},
      {"wrong BLOBCount", [&] { PatchBytes(Path, QB_FH_BLOBCount, &wrongCount, 4); },
       "BLOBCount is 7, the BLOB blocks hold 3 BLOBs"},
      {"wrong UsedSegments",
       [&] { PatchBytes(Path, (big.AsU64() >> 12 << 12) + QB_BB_UsedSegments, &wrongUsed, 4); },
       "UsedSegments is 9"},
      {"free chain tail", [&] { PatchBytes(Path, QB_FH_LastFreeBLOBSegment, &big, 8); },
       "LastFreeBLOBSegment is not the end"},
      {"content segment of no BLOB",
       [&] { PatchBytes(Path, content0.AsU64() + QB_SEG_Owner, &wrongOwner, 8); },
       "is marked 'C' but no BLOB reaches it"},
      {"record names no BLOB", [&] { PatchBytes(Path, Records[0].AsU64() + 1 + 11, &wrongOwner, 8); },
       "is named by no record"},
      {"record names a lookup segment",
       [&] { PatchBytes(Path, Records[0].AsU64() + 1 + 11, &lookup, 8); }, ", which is not a BLOB header"},
  };
  // Each plant damages a fresh copy of the sound file and is undone afterwards, so a report can
  // only come from that one plant. Closing first lets the copy and patch act on the file with all
  // commits in it, and reopening makes the table read the patched bytes.
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    T->Close();
    const std::string copy = Folder.File("pristine");
    std::filesystem::copy_file(Path, copy, std::filesystem::copy_options::overwrite_existing);
    plant.patch();
    T->Reopen();
    const std::string found = Joined(Check());
    // Only a substring of the report is required; the full text is printed on failure.
    EXPECT_NE(found.find(plant.reported), std::string::npos) << found;
    T->Close();
    std::filesystem::copy_file(copy, Path, std::filesystem::copy_options::overwrite_existing);
    T->Reopen();
  }
  // The restored file must pass again, which shows that each restore undid its plant.
  EXPECT_EQ(Joined(Check()), "");
}

// The whole-file check (what "qbtool check" runs) reports BLOB damage too.
TEST_F(BLOBCheckTest, TableFileCheckReportsBLOBDamage) {
  // QBTblCheckTableFile works from the path, so the table is closed before each call.
  T->Close();
  EXPECT_EQ(Joined(QBTblCheckTableFile(Path)), "");
  const TqbInt64 big = BLOBs[1];
  T->Reopen();
  const TqbInt64 lookup = Field64(big, QB_SEG_FirstLookup);
  TqbInt64 content0;
  T->Read([&](const TqbTransInfo* t) {
    content0 = QBGetInt64(TqbBLOBSegment(T->Info(), t, lookup, false).P, QB_SEG_Header);
  });
  T->Close();
  const int32_t wrongLength = 5001, wrongCount = 2;
  const TqbInt64 none{0xFFFFFFFFu, 0xFFFFFFFFu};
  // Four faults are planted at once: wrong length and cut content chain on the big BLOB, length
  // 5001 on the 10-byte BLOB, and BLOBCount 2 instead of 3.
  PatchBytes(Path, big.AsU64() + QB_SEG_BLOBLength, &wrongLength, 4);
  PatchBytes(Path, content0.AsU64() + QB_SEG_Next, &none, 8);
  PatchBytes(Path, BLOBs[0].AsU64() + QB_SEG_BLOBLength, &wrongLength, 4);
  PatchBytes(Path, QB_FH_BLOBCount, &wrongCount, 4);
  const std::string found = Joined(QBTblCheckTableFile(Path));
  // The whole-file check must report the cut chain, the 10-byte BLOB's length clash with its one
  // segment, and the count.
  for (const char* expected : {"content chain and lookup entry 1 disagree", "length 5001 and segment count 1 disagree",
                               "BLOBCount is 2, the BLOB blocks hold 3 BLOBs"})
    EXPECT_NE(found.find(expected), std::string::npos) << expected << "\n" << found;
}

}  // namespace
