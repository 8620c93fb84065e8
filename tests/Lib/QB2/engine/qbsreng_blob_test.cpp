// BLOBs through the engine: contents across segment sizes, the operations'
// codes, and free segments that follow the outcome of each nesting level of
// a transaction, checked by reading back and by the file check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/qbsrbde.h"
#include "engine/qbsrtabl.h"
#include "engine_fixture.h"
#include "failing_reads.h"
#include "storage/qbtbcheck.h"
#include "storage/qbtbdict.h"

namespace {

using engine_test::EngineTest;
using failing_reads_test::TFailReadsAfter;

constexpr int32_t kId = 0, kMemo = 1;

class BLOBEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    StartWithDataFolder();
    Dict.AddField("ID", "", qbtInt32, 0, 0, true);
    Dict.AddField("MEMO", "", qbtBLOBMemo, 0, 0, false);
    const int32_t id = kId;
    Dict.AddIndex("ById", "", 0, 1, &id, nullptr, false, true, false);
    ASSERT_EQ(BuildTable("DOCS", Dict), 0);
    Cursor = Open(TqbOpenMode::ReadWrite);
  }

  TqbCursorID Open(TqbOpenMode mode) {
    TqbCursorID c = 0;
    EXPECT_EQ(Engine->TableOpen(Db, "DOCS", false, "", 1, mode, TqbShareMode::Shared, 1000, c, nullptr), 0);
    return c;
  }

  static std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
    return bytes;
  }

  TqbInt64 NewBLOB(const std::vector<uint8_t>& content) {
    TqbInt64 blob;
    EXPECT_EQ(Engine->BLOBCreate(Cursor, blob), 0);
    EXPECT_EQ(Engine->BLOBWrite(Cursor, blob, 0, static_cast<uint32_t>(content.size()), content.data()), 0);
    return blob;
  }

  std::vector<uint8_t> ReadAll(TqbInt64 blob) {
    uint32_t length = 0;
    EXPECT_EQ(Engine->BLOBGetLength(Cursor, blob, length), 0);
    std::vector<uint8_t> bytes(length);
    uint32_t read = 0;
    EXPECT_EQ(Engine->BLOBRead(Cursor, blob, 0, length, bytes.data(), read), 0);
    EXPECT_EQ(read, length);
    return bytes;
  }

  // A record that names the BLOB, so that the file check expects it.
  void Name(int32_t id, TqbInt64 blob) {
    std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
    Dict.InitRecord(r.data());
    Dict.SetRecordField(kId, r.data(), &id);
    std::vector<uint8_t> field(static_cast<size_t>(Dict.FieldLength(kMemo)), 0);
    std::memcpy(field.data(), &blob, sizeof blob);
    Dict.SetRecordField(kMemo, r.data(), field.data());
    ASSERT_EQ(Engine->RecordInsert(Cursor, TqbLockType::NoLock, r.data()), 0);
  }

  // Closes every cursor and checks the table file.
  void ExpectFileClean() {
    ASSERT_EQ(Engine->CursorClose(Cursor), 0);
    Cursor = 0;
    ASSERT_EQ(Engine->OpenTableCount(), 0u);
    for (const TqbCheckProblem& p : QBTblCheckTableFile(QBTableDataFile(DataFolder(), "DOCS")))
      ADD_FAILURE() << QBFormatCheckProblem(p);
  }

  TqbCursorID Cursor = 0;
  TqbServerDataDict Dict;
};

TEST_F(BLOBEngineTest, ContentsAcrossSegmentSizes) {
  const size_t sizes[] = {1, 63, 64, 65, 1000, 4000, 4096, 5000, 20000, 70000};
  int32_t id = 0;
  for (size_t size : sizes) {
    std::vector<uint8_t> content = Pattern(size, static_cast<uint32_t>(size));
    const TqbInt64 blob = NewBLOB(content);
    EXPECT_EQ(ReadAll(blob), content) << size;
    // An overwrite in the middle that runs past the end grows the BLOB.
    const std::vector<uint8_t> patch = Pattern(size / 2 + 10, 7);
    const size_t at = size / 2;
    ASSERT_EQ(Engine->BLOBWrite(Cursor, blob, static_cast<uint32_t>(at), static_cast<uint32_t>(patch.size()),
                                patch.data()),
              0);
    content.resize(std::max(content.size(), at + patch.size()));
    std::copy(patch.begin(), patch.end(), content.begin() + static_cast<std::ptrdiff_t>(at));
    EXPECT_EQ(ReadAll(blob), content) << size;
    // A read from inside that asks for more than is left gets the rest.
    std::vector<uint8_t> tail(content.size());
    uint32_t read = 0;
    ASSERT_EQ(Engine->BLOBRead(Cursor, blob, static_cast<uint32_t>(at), static_cast<uint32_t>(tail.size()),
                               tail.data(), read),
              0);
    ASSERT_EQ(read, content.size() - at) << size;
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + read, content.begin() + static_cast<std::ptrdiff_t>(at)));
    ASSERT_EQ(Engine->BLOBRead(Cursor, blob, static_cast<uint32_t>(content.size()), 10, tail.data(), read), 0);
    EXPECT_EQ(read, 0u);
    // Truncated to a third.
    ASSERT_EQ(Engine->BLOBTruncate(Cursor, blob, static_cast<uint32_t>(content.size() / 3)), 0);
    content.resize(content.size() / 3);
    EXPECT_EQ(ReadAll(blob), content) << size;
    Name(++id, blob);
  }
  ExpectFileClean();
}

TEST_F(BLOBEngineTest, OperationsAnswerTheirCodes) {
  const TqbInt64 blob = NewBLOB(Pattern(100, 1));
  const uint8_t byte = 1;
  // A write of nothing answers at once, even for a bad cursor.
  EXPECT_EQ(Engine->BLOBWrite(999999, blob, 0, 0, nullptr), 0);
  EXPECT_EQ(Engine->BLOBFree(999999, blob, true), 0);
  EXPECT_EQ(Engine->BLOBWrite(999999, blob, 0, 1, &byte), qbrcUnknownCursor);
  // Offsets and lengths past what a BLOB can hold are refused, not wrapped.
  EXPECT_EQ(Engine->BLOBWrite(Cursor, blob, 0x80000000u, 1, &byte), qbrcInvalidBlobOffset);
  EXPECT_EQ(Engine->BLOBWrite(Cursor, blob, 0x7FFFFFFFu, 1, &byte), qbrcInvalidBlobOffset);
  uint32_t read = 0;
  EXPECT_EQ(Engine->BLOBRead(Cursor, blob, 0x80000000u, 1, nullptr, read), qbrcInvalidParameter);
  uint8_t buffer[8];
  EXPECT_EQ(Engine->BLOBRead(Cursor, blob, 0x80000000u, 1, buffer, read), qbrcInvalidBlobOffset);
  EXPECT_EQ(Engine->BLOBTruncate(Cursor, blob, 0x80000000u), qbrcInvalidBlobLength);

  // A BLOB never written is freed by BLOBFree (13058); a written one stays.
  TqbInt64 empty;
  ASSERT_EQ(Engine->BLOBCreate(Cursor, empty), 0);
  EXPECT_EQ(Engine->BLOBFree(Cursor, empty, false), qbrcBlobModified);
  uint32_t length = 0;
  EXPECT_NE(Engine->BLOBGetLength(Cursor, empty, length), 0);
  EXPECT_EQ(Engine->BLOBFree(Cursor, blob, false), 0);
  ASSERT_EQ(Engine->BLOBGetLength(Cursor, blob, length), 0);
  EXPECT_EQ(length, 100u);

  // A deleted BLOB can no longer be read.
  const TqbInt64 gone = NewBLOB(Pattern(5000, 2));
  ASSERT_EQ(Engine->BLOBDelete(Cursor, gone), 0);
  EXPECT_NE(Engine->BLOBRead(Cursor, gone, 0, 8, buffer, read), 0);
  EXPECT_NE(Engine->BLOBDelete(Cursor, gone), 0);

  // A read-only cursor reads but does not change.
  const TqbCursorID reader = Open(TqbOpenMode::ReadOnly);
  TqbInt64 none;
  EXPECT_EQ(Engine->BLOBCreate(reader, none), qbrcReadOnlyTable);
  EXPECT_EQ(Engine->BLOBWrite(reader, blob, 0, 1, &byte), qbrcReadOnlyTable);
  EXPECT_EQ(Engine->BLOBTruncate(reader, blob, 0), qbrcReadOnlyTable);
  EXPECT_EQ(Engine->BLOBDelete(reader, blob), qbrcReadOnlyTable);
  ASSERT_EQ(Engine->BLOBRead(reader, blob, 0, 8, buffer, read), 0);
  EXPECT_EQ(read, 8u);
  ASSERT_EQ(Engine->CursorClose(reader), 0);

  // A table without BLOB fields has nothing to offer.
  TqbServerDataDict plain;
  plain.AddField("ID", "", qbtInt32, 0, 0, false);
  plain.CheckValid();
  ASSERT_EQ(Engine->TableBuild(Db, false, "PLAIN", false, plain), 0);
  TqbCursorID p = 0;
  ASSERT_EQ(Engine->TableOpen(Db, "PLAIN", false, "", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, p,
                              nullptr),
            0);
  EXPECT_EQ(Engine->BLOBCreate(p, none), qbrcNotApplicable);
  EXPECT_EQ(Engine->BLOBGetLength(p, blob, length), qbrcNotApplicable);
  ASSERT_EQ(Engine->CursorClose(p), 0);

  Name(1, blob);
  ExpectFileClean();
}

TEST_F(BLOBEngineTest, ClientTransactionsKeepOrTakeBackTheirBLOBs) {
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  const TqbInt64 dropped = NewBLOB(Pattern(3000, 3));
  ASSERT_EQ(Engine->TransactionRollback(Db), 0);
  uint32_t length = 0;
  EXPECT_NE(Engine->BLOBGetLength(Cursor, dropped, length), 0);

  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  const TqbInt64 kept = NewBLOB(Pattern(3000, 4));
  ASSERT_EQ(Engine->TransactionCommit(Db), 0);
  EXPECT_EQ(ReadAll(kept), Pattern(3000, 4));
  Name(1, kept);
  ExpectFileClean();
}

// A BLOB change that cannot get the table (another client's transaction
// writes to it) has changed nothing: the client's transaction stays
// usable, and what it does after commits.
TEST_F(BLOBEngineTest, ChangeThatWaitedInVainLeavesTheClientsTransactionUsable) {
  const TqbClientID other = AddClient("D");
  const TqbDatabaseID otherDb = OpenFolder(other, DataFolder());
  TqbCursorID otherCursor = 0;
  ASSERT_EQ(Engine->TableOpen(otherDb, "DOCS", false, "", 1, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000,
                              otherCursor, nullptr),
            0);
  ASSERT_EQ(Engine->TransactionStart(otherDb, false), 0);
  TqbInt64 theirs;
  ASSERT_EQ(Engine->BLOBCreate(otherCursor, theirs), 0);

  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  TqbInt64 refused;
  EXPECT_NE(Engine->BLOBCreate(Cursor, refused), 0);
  ASSERT_EQ(Engine->TransactionRollback(otherDb), 0);
  const TqbInt64 kept = NewBLOB(Pattern(500, 5));
  EXPECT_EQ(Engine->TransactionCommit(Db), 0);
  EXPECT_EQ(ReadAll(kept), Pattern(500, 5));
  ASSERT_EQ(Engine->CursorClose(otherCursor), 0);
  Name(1, kept);
  ExpectFileClean();
}

// A BLOB write that raises half-way (a block that cannot be read, at every
// point of the write in turn) leaves nothing of itself: on its own it is
// rolled back, and in the client's transaction the commit refuses the
// transaction once a page may have changed. The BLOB reads as before.
TEST_F(BLOBEngineTest, WriteRaisingHalfWayLeavesTheBLOBAsItWas) {
  const std::vector<uint8_t> before = Pattern(20000, 6), after = Pattern(20000, 7);
  const TqbInt64 blob = NewBLOB(before);
  Name(1, blob);
  for (const bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction ? "in the client's transaction" : "on its own");
    int failed = 0;
    bool succeeded = false;
    for (int32_t reads = 0; reads < 200 && !succeeded; ++reads) {
      SCOPED_TRACE(reads);
      // The table closes, so that the write has to read its blocks.
      ASSERT_EQ(Engine->CursorClose(Cursor), 0);
      Cursor = Open(TqbOpenMode::ReadWrite);
      if (inTransaction) ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
      TqbResultCode rc = 0;
      {
        TFailReadsAfter failing("", reads);
        rc = Engine->BLOBWrite(Cursor, blob, 0, static_cast<uint32_t>(after.size()), after.data());
      }
      succeeded = rc == 0;
      if (!succeeded) ++failed;
      if (inTransaction) {
        const TqbResultCode commit = Engine->TransactionCommit(Db);
        if (succeeded) EXPECT_EQ(commit, 0);
        else EXPECT_TRUE(commit == 0 || commit == qbrcTransactionCorrupt) << commit;
      }
      EXPECT_EQ(ReadAll(blob), succeeded ? after : before);
    }
    EXPECT_TRUE(succeeded) << "the write never got through";
    EXPECT_GT(failed, 0) << "no read failed during the write";
    ASSERT_EQ(Engine->BLOBWrite(Cursor, blob, 0, static_cast<uint32_t>(before.size()), before.data()), 0);
  }
  ExpectFileClean();
}

// A nested level that freed a BLOB's segments and was rolled back must
// take the frees back: otherwise the next allocation of that size reuses
// segments the BLOB still owns. A nested level that committed a free hands
// it to the outer level, whose rollback takes it back too.
TEST_F(BLOBEngineTest, NestedLevelsSettleOnlyTheirOwnSegments) {
  const std::vector<uint8_t> a = Pattern(3000, 5), b = Pattern(3000, 6), c = Pattern(3000, 7);
  const TqbInt64 blobA = NewBLOB(a);
  Name(1, blobA);

  // Inner rollback of a delete, then the outer level allocates the same
  // size and commits.
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  ASSERT_EQ(Engine->BLOBDelete(Cursor, blobA), 0);
  ASSERT_EQ(Engine->TransactionRollback(Db), 0);
  const TqbInt64 blobB = NewBLOB(b);
  ASSERT_EQ(Engine->TransactionCommit(Db), 0);
  EXPECT_EQ(ReadAll(blobA), a);
  EXPECT_EQ(ReadAll(blobB), b);
  Name(2, blobB);

  // Inner commit of a delete, outer rollback: the BLOB is back and keeps
  // its segments against later allocations.
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  ASSERT_EQ(Engine->BLOBDelete(Cursor, blobB), 0);
  ASSERT_EQ(Engine->TransactionCommit(Db), 0);
  ASSERT_EQ(Engine->TransactionRollback(Db), 0);
  const TqbInt64 blobC = NewBLOB(c);
  EXPECT_EQ(ReadAll(blobA), a);
  EXPECT_EQ(ReadAll(blobB), b);
  EXPECT_EQ(ReadAll(blobC), c);
  Name(3, blobC);

  // Inner allocation rolled back inside a committed outer level: its
  // segments are free again and are used by the next BLOB.
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  const TqbInt64 undone = NewBLOB(Pattern(3000, 8));
  ASSERT_EQ(Engine->TransactionRollback(Db), 0);
  uint32_t length = 0;
  EXPECT_NE(Engine->BLOBGetLength(Cursor, undone, length), 0);
  const TqbInt64 blobD = NewBLOB(Pattern(3000, 9));
  ASSERT_EQ(Engine->TransactionCommit(Db), 0);
  EXPECT_EQ(ReadAll(blobD), Pattern(3000, 9));
  Name(4, blobD);

  // After the outer commit a truly freed BLOB's space serves new ones.
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  const TqbInt64 temp = NewBLOB(Pattern(3000, 10));
  ASSERT_EQ(Engine->TransactionCommit(Db), 0);
  ASSERT_EQ(Engine->BLOBDelete(Cursor, temp), 0);
  ASSERT_EQ(Engine->TransactionCommit(Db), 0);
  const TqbInt64 blobE = NewBLOB(Pattern(3000, 11));
  EXPECT_EQ(ReadAll(blobE), Pattern(3000, 11));
  EXPECT_EQ(ReadAll(blobA), a);
  Name(5, blobE);
  ExpectFileClean();
}

}  // namespace
