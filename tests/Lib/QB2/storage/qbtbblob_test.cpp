// BLOB storage: segment arithmetic, the lookup chain, free segments across
// commit and rollback, best fit, bad numbers, damaged chains, file BLOBs,
// links, and a randomized run against a byte string across reopening.
#include "storage/qbtbblob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "blob_table.h"
#include "base/qbllexcp.h"
#include "base/qbsrbde.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbdata.h"
#include "storage/qbtbblob_lookup.h"
#include "storage/qbtbcheck.h"

using blob_test::BLOBTable;
using blob_test::PatchBytes;
using table_test::ScratchFolder;

namespace {

// The largest segment is (4096 − 48) / 64 * 64 = 4032 bytes, and the 20-byte segment header leaves
// 4012 for data.
constexpr int32_t kD = 4012;  // data bytes of a full content segment with 4096-byte blocks

// Gives the ErrorCode of an EqbException thrown by body, or -1 when body returns normally;
// exceptions of any other type pass through.
int32_t CodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EqbException& e) {
    return e.ErrorCode;
  }
  return -1;
}

// Fills the string from a generator seeded with seed, so the same length and seed give the same
// bytes; tests rebuild expected contents this way, as with Bytes(100, 9).
std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  std::mt19937 gen(seed);
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// A copy of one segment taken inside a read transaction, so it stays valid afterwards. For a
// header segment ('H'), I32At4 is the BLOB length, I32At8 the segment count and At12 the first
// lookup segment. For lookup and content segments, At4 is the owning BLOB and At12 the next
// segment in the chain.
struct SegView {
  uint8_t Mark = 0;
  int32_t Length = 0;
  int32_t I32At4 = 0, I32At8 = 0;
  TqbInt64 At4, At12;
  std::vector<uint8_t> Body;
};

class BLOBTest : public ::testing::Test {
 protected:
  // Each test gets a fresh table; every helper below runs in its own committed or read
  // transaction.
  void SetUp() override { T = std::make_unique<BLOBTable>(Folder.File("blobs.QB2")); }

  // The number returned is the reference of the BLOB's header segment, which the tests read back
  // with Seg.
  TqbInt64 Add() {
    TqbInt64 nr;
    T->Commit([&](const TqbTransInfo* t) { QBTblAddBLOB(T->Info(), t, nr); });
    return nr;
  }
  TqbInt64 AddWith(const std::string& bytes) {
    TqbInt64 nr = Add();
    Write(nr, 0, bytes);
    return nr;
  }
  void Write(TqbInt64 nr, int32_t offset, const std::string& bytes) {
    T->Commit([&](const TqbTransInfo* t) {
      QBTblUpdateBLOB(T->Info(), t, nr, offset, static_cast<int32_t>(bytes.size()), bytes.data());
    });
  }
  // The buffer is sized to the request, with a negative length clamped to 0, then cut to the bytes
  // actually returned. A non-zero result code fails the test.
  std::string ReadAt(TqbInt64 nr, int32_t offset, int32_t len) {
    std::string out(static_cast<size_t>(std::max(len, 0)), '\0');
    int32_t got = 0;
    TqbResultCode code = 0;
    T->Read([&](const TqbTransInfo* t) {
      QBTblReadBLOB(T->Info(), t, nr, offset, len, nullptr, nullptr, got, out.data(), code);
    });
    EXPECT_EQ(code, 0);
    out.resize(static_cast<size_t>(got));
    return out;
  }
  // Asks for 10 bytes more than the stored length, so the result checks that reading stops at the
  // end of the BLOB.
  std::string ReadAll(TqbInt64 nr) { return ReadAt(nr, 0, Length(nr) + 10); }
  int32_t Length(TqbInt64 nr) {
    int32_t n = 0;
    TqbResultCode code = 0;
    T->Read([&](const TqbTransInfo* t) { n = QBTblGetBLOBLength(T->Info(), t, nr, code); });
    return n;
  }
  SegView Seg(TqbInt64 ref) {
    SegView v;
    T->Read([&](const TqbTransInfo* t) {
      TqbBLOBSegment s(T->Info(), t, ref, false);
      v.Mark = s.Mark();
      v.Length = s.Length();
      v.I32At4 = s.I32(4);
      v.I32At8 = s.I32(8);
      v.At4 = s.I64(4);
      v.At12 = s.I64(12);
      v.Body.assign(s.P + QB_SEG_Header, s.P + s.Length());
    });
    return v;
  }
  // The resource manager's free segments as (reference, length) pairs, sorted so that two lists
  // compare equal whatever order they are kept in.
  std::vector<std::pair<uint64_t, int32_t>> FreeList() {
    std::vector<std::pair<uint64_t, int32_t>> items;
    T->Read([&](const TqbTransInfo* t) {
      for (const TqbBLOBSegListItem& i : QBBLOBResourceMgrOf(T->Info()).SegmentMgr(T->Info(), t).FreeSegments())
        items.emplace_back(i.Ref.AsU64(), i.SegmentLength);
    });
    std::sort(items.begin(), items.end());
    return items;
  }

  ScratchFolder Folder;
  std::unique_ptr<BLOBTable> T;
};

TEST_F(BLOBTest, ContentSegmentsFollowTheLength) {
  struct Case {
    int32_t length;
    int32_t segments;
  };
  // The segment count is the length divided by kD, rounded up: kD needs 1, kD + 1 needs 2, and 2 *
  // kD + 1 needs 3.
  for (const Case c : {Case{1, 1}, Case{10, 1}, Case{kD, 1}, Case{kD + 1, 2}, Case{2 * kD, 2},
                       Case{2 * kD + 1, 3}}) {
    SCOPED_TRACE(c.length);
    const std::string bytes = Bytes(static_cast<size_t>(c.length), static_cast<uint32_t>(c.length));
    const TqbInt64 nr = AddWith(bytes);
    const SegView h = Seg(nr);
    EXPECT_EQ(h.Mark, 'H');
    EXPECT_EQ(h.I32At4, c.length);
    EXPECT_EQ(h.I32At8, c.segments);
    EXPECT_EQ(ReadAll(nr), bytes);
    // Every content segment but the last holds D bytes, the last the rest.
    const SegView l = Seg(h.At12);
    EXPECT_EQ(l.Mark, 'L');
    EXPECT_EQ(l.At4, nr);
    EXPECT_TRUE(QBIsNoSegment(l.At12));
    for (int32_t k = 0; k < c.segments; ++k) {
      // Lookup entries are 12 bytes: an 8-byte content reference followed by the bytes used in it.
      // For kD + 1 the entries hold kD and 1.
      const TqbInt64 ref = QBGetInt64(l.Body.data(), k * 12);
      const int32_t used = QBGetInt32(l.Body.data(), k * 12 + 8);
      EXPECT_EQ(used, k + 1 < c.segments ? kD : c.length - k * kD);
      const SegView content = Seg(ref);
      EXPECT_EQ(content.Mark, 'C');
      EXPECT_EQ(content.At4, nr);
      // Content segments chain through At12, and only the last has no successor.
      EXPECT_EQ(QBIsNoSegment(content.At12), k + 1 == c.segments);
    }
  }
}

TEST(BLOBBlockSizes, LargerBlocksHoldLargerSegments) {
  for (const int32_t blockSize : {8192, 65536}) {
    SCOPED_TRACE(blockSize);
    ScratchFolder folder;
    BLOBTable table(folder.File("big.QB2"), blockSize);
    // The data size per content segment is the largest segment less its header; the count check
    // below is length / d rounded up, so 3 * d + 5 needs 4.
    const int32_t d = QBCalcMaxBLOBSegSize(blockSize) - QB_SEG_Header;
    for (const int32_t length : {d, d + 1, 3 * d + 5}) {
      const std::string bytes = Bytes(static_cast<size_t>(length), static_cast<uint32_t>(length));
      TqbInt64 nr;
      table.Commit([&](const TqbTransInfo* t) {
        QBTblAddBLOB(table.Info(), t, nr);
        QBTblUpdateBLOB(table.Info(), t, nr, 0, length, bytes.data());
      });
      // Reopening makes the read come from the file rather than from the pages written before.
      table.Reopen();
      std::string back(bytes.size(), '\0');
      int32_t got = 0, count = 0;
      TqbResultCode code = 0;
      table.Read([&](const TqbTransInfo* t) {
        QBTblReadBLOB(table.Info(), t, nr, 0, length, nullptr, nullptr, got, back.data(), code);
        count = TqbBLOBSegment(table.Info(), t, nr, false).I32(QB_SEG_SegmentCount);
      });
      EXPECT_EQ(got, length);
      EXPECT_EQ(back, bytes);
      EXPECT_EQ(count, (length + d - 1) / d);
    }
  }
}

TEST_F(BLOBTest, TenBytesGiveOneLookupSegmentWithOneEntry) {
  const TqbInt64 nr = AddWith("0123456789");
  const SegView h = Seg(nr);
  EXPECT_EQ(h.I32At4, 10);
  EXPECT_EQ(h.I32At8, 1);
  const SegView l = Seg(h.At12);
  EXPECT_EQ(l.Length, 64);  // 1 * 12 + 20 rounded up
  EXPECT_EQ(QBGetInt32(l.Body.data(), 8), 10);
  const SegView c = Seg(QBGetInt64(l.Body.data(), 0));
  // 20 header bytes plus 10 data bytes round up to 64.
  EXPECT_EQ(c.Length, 64);
  EXPECT_EQ(std::string(c.Body.begin(), c.Body.begin() + 10), "0123456789");
  EXPECT_EQ(T->HeaderField(QB_FH_BLOBCount), 1);
}

TEST_F(BLOBTest, LookupChainSpansSegmentsAndKeepsOrder) {
  // 400 content segments need two lookup segments of 334 and 66 entries.
  const std::string bytes = Bytes(400 * kD - 7, 3);
  // Written in 64000-byte pieces, each committed on its own, so the chain grows across many
  // transactions.
  const TqbInt64 nr = Add();
  for (size_t at = 0; at < bytes.size(); at += 64000)
    Write(nr, static_cast<int32_t>(at), bytes.substr(at, 64000));
  const SegView h = Seg(nr);
  EXPECT_EQ(h.I32At8, 400);
  const SegView first = Seg(h.At12);
  // 4032 is the largest segment: (4032 − 20) / 12 = 334 entries, leaving 66 of the 400 for the
  // second lookup segment.
  EXPECT_EQ(first.Length, 4032);
  const SegView second = Seg(first.At12);
  EXPECT_EQ(second.Length, QBRoundSegmentSize(66 * 12 + 20));
  EXPECT_TRUE(QBIsNoSegment(second.At12));
  EXPECT_EQ(ReadAll(nr), bytes);
  // These 10 bytes straddle the last content segment of the first lookup segment and the first one
  // of the second.
  EXPECT_EQ(ReadAt(nr, 334 * kD - 5, 10), bytes.substr(334 * kD - 5, 10));
  T->Reopen();
  EXPECT_EQ(ReadAll(nr), bytes);
}

TEST_F(BLOBTest, OverwriteGrowAndTruncateKeepTheBytes) {
  std::string model = Bytes(5000, 1);
  const TqbInt64 nr = AddWith(model);
  // Overwrite across the segment boundary, then append past the end.
  const std::string mid = Bytes(300, 2);
  // The range from kD − 100 to kD + 200 crosses from content segment 0 into segment 1.
  Write(nr, kD - 100, mid);
  model.replace(kD - 100, 300, mid);
  const std::string tail = Bytes(9000, 3);
  // A write at offset equal to the length appends: 5000 + 9000 = 14000 bytes in 4 segments.
  Write(nr, static_cast<int32_t>(model.size()), tail);
  model += tail;
  EXPECT_EQ(ReadAll(nr), model);
  // The first truncation keeps the length. The rest shrink step by step: 2 * kD + 1 needs 3
  // segments, 2 * kD and kD + 5 need 2, 17 needs 1, and 0 needs none.
  for (const int32_t to : {static_cast<int32_t>(model.size()), 2 * kD + 1, 2 * kD, kD + 5, 17, 0}) {
    SCOPED_TRACE(to);
    T->Commit([&](const TqbTransInfo* t) { QBTblTruncateBLOB(T->Info(), t, nr, to); });
    model.resize(static_cast<size_t>(to));
    EXPECT_EQ(Length(nr), to);
    EXPECT_EQ(Seg(nr).I32At8, QBBLOBSegmentsFor(T->Info(), to));
    EXPECT_EQ(ReadAll(nr), model);
  }
  // At length 0 the header no longer names a lookup segment.
  EXPECT_TRUE(QBIsNoSegment(Seg(nr).At12));
  Write(nr, 0, "again");
  EXPECT_EQ(ReadAll(nr), "again");
}

TEST_F(BLOBTest, ReadsAndWritesAtTheEdges) {
  const TqbInt64 nr = AddWith(Bytes(100, 9));
  // Reads at or past the end return nothing, and a read crossing the end returns only the 5 bytes
  // left, 95 to 99.
  EXPECT_EQ(ReadAt(nr, 100, 10), "");
  EXPECT_EQ(ReadAt(nr, 5000, 10), "");
  EXPECT_EQ(ReadAt(nr, 95, 10).size(), 5u);
  int32_t got = -1;
  TqbResultCode code = 1;
  // A zero-length read with a null buffer is accepted and sets both outputs, which start at -1 and
  // 1, to 0.
  T->Read([&](const TqbTransInfo* t) {
    QBTblReadBLOB(T->Info(), t, nr, 0, 0, nullptr, nullptr, got, nullptr, code);
  });
  EXPECT_EQ(got, 0);
  EXPECT_EQ(code, 0);

  const TqbInt64 file = [&] {
    TqbInt64 n;
    // A file BLOB is created even for a path that does not exist, so the cases below can show that
    // file BLOBs refuse writes and truncation.
    T->Commit([&](const TqbTransInfo* t) { QBTblAddFileBLOB(T->Info(), t, "/nonexistent", n); });
    return n;
  }();
  char buf[16];
  struct Case {
    const char* what;
    std::function<void(const TqbTransInfo*)> body;
    int32_t code;
  };
  // A write at 100 may append, but one at 101 leaves a gap and raises 53. INT_MAX bytes from
  // offset 100 pass the 32-bit length and raise 115.
  const std::vector<Case> cases = {
      {"read at a negative offset",
       [&](const TqbTransInfo* t) { QBTblReadBLOB(T->Info(), t, nr, -1, 4, nullptr, nullptr, got, buf, code); }, 338},
      {"read a negative length",
       [&](const TqbTransInfo* t) { QBTblReadBLOB(T->Info(), t, nr, 0, -4, nullptr, nullptr, got, buf, code); }, 338},
      {"write at a negative offset", [&](const TqbTransInfo* t) { QBTblUpdateBLOB(T->Info(), t, nr, -1, 4, buf); }, 338},
      {"write past the end", [&](const TqbTransInfo* t) { QBTblUpdateBLOB(T->Info(), t, nr, 101, 4, buf); }, 53},
      {"write beyond 2 GB", [&](const TqbTransInfo* t) { QBTblUpdateBLOB(T->Info(), t, nr, 100, INT_MAX, buf); }, 115},
      {"truncate beyond the length", [&](const TqbTransInfo* t) { QBTblTruncateBLOB(T->Info(), t, nr, 101); }, 52},
      {"write a file BLOB", [&](const TqbTransInfo* t) { QBTblUpdateBLOB(T->Info(), t, file, 0, 4, buf); }, 54},
      {"truncate a file BLOB", [&](const TqbTransInfo* t) { QBTblTruncateBLOB(T->Info(), t, file, 0); }, 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs in a transaction that is rolled back; the read after the loop checks that
    // none of them changed the bytes.
    EXPECT_EQ(CodeOf([&] { T->Rollback(c.body); }), c.code);
  }
  EXPECT_EQ(ReadAll(nr), Bytes(100, 9));
}

TEST_F(BLOBTest, DeletedBLOBsAreRefused) {
  const TqbInt64 nr = AddWith("payload");
  const TqbInt64 empty = Add();
  T->Commit([&](const TqbTransInfo* t) {
    // Only an empty BLOB is freed by QBTblFreeEmptyBLOB; the one with data needs QBTblDeleteBLOB.
    EXPECT_FALSE(QBTblFreeEmptyBLOB(T->Info(), t, nr));
    EXPECT_TRUE(QBTblFreeEmptyBLOB(T->Info(), t, empty));
    QBTblDeleteBLOB(T->Info(), t, nr);
  });
  EXPECT_EQ(T->HeaderField(QB_FH_BLOBCount), 0);
  // Once freed, either number raises 48 for its length, for a delete and for a second free.
  for (const TqbInt64 gone : {nr, empty}) {
    TqbResultCode code;
    EXPECT_EQ(CodeOf([&] { T->Read([&](const TqbTransInfo* t) { QBTblGetBLOBLength(T->Info(), t, gone, code); }); }), 48);
    EXPECT_EQ(CodeOf([&] { T->Rollback([&](const TqbTransInfo* t) { QBTblDeleteBLOB(T->Info(), t, gone); }); }), 48);
    EXPECT_EQ(CodeOf([&] { T->Rollback([&](const TqbTransInfo* t) { QBTblFreeEmptyBLOB(T->Info(), t, gone); }); }), 48);
  }
}

TEST_F(BLOBTest, NeverWrittenBLOBDeletesWithoutFollowingItsFirstLink) {
  const TqbInt64 nr = Add();
  // A BLOB that was added but never written has a first lookup reference of zero. Deleting it must
  // not treat that zero as a segment to free.
  EXPECT_EQ(Seg(nr).At12.AsU64(), 0u);  // FirstLookupSegment 0, as added
  T->Commit([&](const TqbTransInfo* t) { QBTblDeleteBLOB(T->Info(), t, nr); });
  EXPECT_EQ(Seg(nr).Mark, 'D');
  EXPECT_EQ(T->HeaderField(QB_FH_BLOBCount), 0);
  // The freed 64-byte header is the smallest free segment that fits, so the next Add gets the same
  // number.
  EXPECT_EQ(Add(), nr);  // its 64 bytes are the best fit
}

TEST_F(BLOBTest, SegmentsFreedInARolledBackTransactionAreNotReused) {
  const TqbInt64 a = AddWith("first");
  const TqbInt64 b = Add();
  // The segment of a rolled-back delete never reaches the free list, so the next Add must take
  // another.
  T->Rollback([&](const TqbTransInfo* t) { QBTblDeleteBLOB(T->Info(), t, b); });
  const TqbInt64 c = Add();
  EXPECT_NE(c, b);
  EXPECT_EQ(Seg(b).Mark, 'H');  // the delete was undone
  T->Commit([&](const TqbTransInfo* t) { QBTblDeleteBLOB(T->Info(), t, b); });
  // After a committed delete, b's segment serves the next Add.
  EXPECT_EQ(Add(), b);
  EXPECT_EQ(ReadAll(a), "first");

  // A segment freed and one taken inside the same rolled-back transaction:
  // the list is as it was before.
  const auto before = FreeList();
  // One segment is freed and one is taken in the same rolled-back transaction. Both must be
  // undone, in memory and in the chain rebuilt on reopening.
  T->Rollback([&](const TqbTransInfo* t) {
    QBTblDeleteBLOB(T->Info(), t, a);
    TqbInt64 n;
    QBTblAddBLOB(T->Info(), t, n);
  });
  EXPECT_EQ(FreeList(), before);
  T->Reopen();
  EXPECT_EQ(FreeList(), before);
}

TEST_F(BLOBTest, WithoutTransactionalBookkeepingFreedSegmentsServeAtOnce) {
  const TqbInt64 a = AddWith("kept");
  const TqbInt64 b = Add();
  T->Reopen();
  // With this flag set after reopening, a segment freed in a transaction serves an Add in that
  // same transaction, unlike the rolled-back and committed cases above.
  T->Info()->Flags |= QB_FILE_BLOB_NOT_TRANSACTIONAL;
  TqbInt64 again;
  T->Commit([&](const TqbTransInfo* t) {
    QBTblDeleteBLOB(T->Info(), t, b);
    QBTblAddBLOB(T->Info(), t, again);
  });
  EXPECT_EQ(again, b);
  EXPECT_EQ(ReadAll(a), "kept");
}

TEST_F(BLOBTest, BestFitSplitsTheSmallestLargeEnoughSegment) {
  // A file BLOB whose header takes 192 bytes (150 + 21 rounded), kept apart
  // from the free rest of its block by a BLOB added after it.
  TqbInt64 big;
  T->Commit([&](const TqbTransInfo* t) { QBTblAddFileBLOB(T->Info(), t, std::string(150, 'n'), big); });
  Add();
  // 150 + 21 = 171 bytes round up to 192 on the 64-byte grid.
  EXPECT_EQ(Seg(big).Length, 192);
  T->Commit([&](const TqbTransInfo* t) { QBTblDeleteBLOB(T->Info(), t, big); });
  TqbInt64 got;
  T->Commit([&](const TqbTransInfo* t) {
    // The request for 100 bytes rounds up to 128, so the free 192-byte segment is split into 128
    // at big and a free 64-byte rest at big + 128.
    QBBLOBResourceMgrOf(T->Info()).GetNewSegment(T->Info(), t, got, 100);
    TqbBLOBSegment s(T->Info(), t, got, true);
    // Writes the header of an empty BLOB into the taken segment.
    s.SetHeader('H', s.Length());
    s.SetI32(QB_SEG_BLOBLength, 0);
    s.SetI32(QB_SEG_SegmentCount, 0);
  });
  EXPECT_EQ(got, big);
  EXPECT_EQ(Seg(got).Length, 128);
  const SegView rest = Seg(TqbInt64::FromU64(big.AsU64() + 128));
  EXPECT_EQ(rest.Mark, 'D');
  EXPECT_EQ(rest.Length, 64);
  // The rest keeps a 44-byte body (64 − 20) holding the value shown.
  EXPECT_EQ(rest.Body, std::vector<uint8_t>(44, '0'));
  const auto list = FreeList();
  EXPECT_NE(std::find(list.begin(), list.end(), std::make_pair(big.AsU64() + 128, 64)), list.end());
}

TEST_F(BLOBTest, UsedSegmentsCountsTheSegmentsInUse) {
  // Counts the segments in use in the block that holds ref.
  auto used = [&](TqbInt64 ref) {
    int32_t n = 0;
    T->Read([&](const TqbTransInfo* t) { n = TqbBLOBSegment(T->Info(), t, ref, false).UsedSegments(); });
    return n;
  };
  const TqbInt64 a = AddWith("x");
  // The rest of a block split in a transaction serves the same transaction:
  // the lookup and the content segment follow the header in its block.
  const TqbInt64 lookup = Seg(a).At12;
  const TqbInt64 content = QBGetInt64(Seg(lookup).Body.data(), 0);
  // With 4096-byte blocks, shifting right by 12 gives the block number.
  EXPECT_EQ(lookup.AsU64() >> 12, a.AsU64() >> 12);
  EXPECT_EQ(content.AsU64() >> 12, a.AsU64() >> 12);
  // a's header, its lookup segment and its content segment make 3.
  EXPECT_EQ(used(a), 3);
  const TqbInt64 b = Add();  // best fit: the rest, in a's block
  EXPECT_EQ(b.AsU64() >> 12, a.AsU64() >> 12);
  EXPECT_EQ(used(a), 4);
  T->Commit([&](const TqbTransInfo* t) { QBTblDeleteBLOB(T->Info(), t, b); });
  EXPECT_EQ(used(a), 3);
}

class BadNumberTest : public BLOBTest {};

TEST_F(BadNumberTest, NumbersThatNameNoBLOBAreRefused) {
  const TqbInt64 nr = AddWith(Bytes(30, 4));
  TqbInt64 record;
  std::vector<uint8_t> data(static_cast<size_t>(T->Info()->RecordLength), 0);
  T->Commit([&](const TqbTransInfo* t) { QBTblAddRecord(T->Info(), t, record, data.data()); });
  // Shifting right and then left by 12 gives the start of the block that holds the reference.
  const uint64_t blobBlock = nr.AsU64() >> 12 << 12;
  const uint64_t dataBlock = record.AsU64() >> 12 << 12;
  const uint64_t streamBlock = static_cast<uint64_t>(T->HeaderField(QB_FH_DictionaryBlock)) << 12;
  const uint64_t used = static_cast<uint64_t>(T->Info()->UsedBlocks) << 12;
  const SegView h = Seg(nr);
  const TqbInt64 lookup = h.At12;
  // A BLOB whose bytes hold, on the 64-byte grid inside its content
  // segment, what looks like the header of an empty BLOB.
  std::string forged = Bytes(200, 6);
  // A 20-byte header with mark 'H', placed 64 − QB_SEG_Header into the data so it lands 64 bytes
  // into the content segment, on the segment grid.
  const char emptyHeader[20] = {'H', 0, 64, 0};
  forged.replace(64 - QB_SEG_Header, sizeof emptyHeader, emptyHeader, sizeof emptyHeader);
  const TqbInt64 holder = AddWith(forged);
  const TqbInt64 holderContent = QBGetInt64(Seg(Seg(holder).At12).Body.data(), 0);
  // 200 data bytes plus the 20-byte header round up to 256.
  ASSERT_EQ(Seg(holderContent).Length, 256);
  const TqbInt64 inside = TqbInt64::FromU64(holderContent.AsU64() + 64);
  ASSERT_EQ(Seg(inside).Mark, 'H') << "the forged header is where a segment could start";
  struct Case {
    const char* what;
    TqbInt64 number;
    std::set<int32_t> codes;
  };
  // Numbers outside the file or with the high half set raise 33. Those that cannot start a BLOB
  // header segment raise 49, a block of the wrong kind raises 50, and a lookup segment, which is a
  // valid segment but not a header, raises 51.
  const std::vector<Case> cases = {
      {"zero", {}, {49}},
      {"inside block 0", TqbInt64::FromU64(92), {33}},
      {"past the file", TqbInt64::FromU64(used + 28), {33}},
      {"high half set", TqbInt64{28, 0x7000}, {33}},
      {"into the block header", TqbInt64::FromU64(blobBlock + 8), {49}},
      {"off the 64-byte grid", TqbInt64::FromU64(nr.AsU64() + 10), {49}},
      {"after the segment area", TqbInt64::FromU64(blobBlock + 28 + 4032), {49}},
      {"into a data block", TqbInt64::FromU64(dataBlock + 28), {50}},
      {"into a stream block", TqbInt64::FromU64(streamBlock + 28), {50}},
      {"a lookup segment", lookup, {51}},
      {"inside another BLOB's bytes", inside, {49}},
  };
  char buf[64];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TqbResultCode code;
    int32_t got;
    const std::vector<std::function<void(const TqbTransInfo*)>> operations = {
        [&](const TqbTransInfo* t) { QBTblGetBLOBLength(T->Info(), t, c.number, code); },
        [&](const TqbTransInfo* t) { QBTblReadBLOB(T->Info(), t, c.number, 0, 10, nullptr, nullptr, got, buf, code); },
        [&](const TqbTransInfo* t) { QBTblUpdateBLOB(T->Info(), t, c.number, 0, 10, buf); },
        [&](const TqbTransInfo* t) { QBTblTruncateBLOB(T->Info(), t, c.number, 0); },
        [&](const TqbTransInfo* t) { QBTblDeleteBLOB(T->Info(), t, c.number); },
    };
    // Every bad number is tried with all five operations, each in a transaction that is rolled
    // back.
    for (const auto& op : operations)
      EXPECT_EQ(c.codes.count(CodeOf([&] { T->Rollback(op); })), 1u);
  }
  EXPECT_EQ(ReadAll(nr), Bytes(30, 4));
  // Committed, the delete would have overwritten the holder's bytes.
  EXPECT_EQ(CodeOf([&] { T->Commit([&](const TqbTransInfo* t) { QBTblDeleteBLOB(T->Info(), t, inside); }); }), 49);
  EXPECT_EQ(ReadAll(holder), forged);
}

// Damage planted in the file: each must raise 51 and never loop.
TEST_F(BadNumberTest, DamagedChainsRaise51) {
  // Four full segments give one lookup segment with four entries. content1 is entry 1 at byte 12,
  // and the reads at 3 * kD and kD reach entries 3 and 1.
  const std::string bytes = Bytes(4 * kD, 5);
  struct Plant {
    const char* what;
    std::function<void(const std::string&, TqbInt64 nr, TqbInt64 lookup, TqbInt64 content1)> patch;
  };
  const std::vector<Plant> plants = {
      {"content segment marked as lookup",
       [](const std::string& p, TqbInt64, TqbInt64, TqbInt64 c) { PatchBytes(p, c.AsU64(), "L", 1); }},
      {"content segment of another owner",
       [](const std::string& p, TqbInt64, TqbInt64, TqbInt64 c) {
         const uint32_t other = 4096 + 28;
         // The content segment's owner field no longer names the BLOB that lists it.
         PatchBytes(p, c.AsU64() + 4, &other, 4);
       }},
      {"lookup chain returning to itself",
       [](const std::string& p, TqbInt64, TqbInt64 l, TqbInt64) {
         const uint16_t small = 64;  // 3 entries, so entry 3 is sought in the next segment
         PatchBytes(p, l.AsU64() + 2, &small, 2);
         // The lookup segment's next reference now points at itself, so looking past its 3 entries
         // returns to the same segment.
         PatchBytes(p, l.AsU64() + 12, &l, 8);
       }},
      {"length that disagrees with the segment count",
       [](const std::string& p, TqbInt64 nr, TqbInt64, TqbInt64) {
         // A length of 9 * kD needs 9 segments, while the header still counts 4.
         const int32_t length = 9 * kD;
         PatchBytes(p, nr.AsU64() + 4, &length, 4);
       }},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    // A fresh table for each plant. It is closed before the file is patched and reopened
    // afterwards, so the damage is read from the file.
    T = std::make_unique<BLOBTable>(Folder.File(std::string("damaged") + ".QB2"));
    const TqbInt64 nr = AddWith(bytes);
    const TqbInt64 lookup = Seg(nr).At12;
    const TqbInt64 content1 = QBGetInt64(Seg(lookup).Body.data(), 12);
    T->Close();
    plant.patch(Folder.File("damaged.QB2"), nr, lookup, content1);
    T->Reopen();
    char buf[64];
    EXPECT_EQ(CodeOf([&] {
                T->Read([&](const TqbTransInfo* t) {
                  int32_t got;
                  TqbResultCode code;
                  QBTblReadBLOB(T->Info(), t, nr, 3 * kD, 10, nullptr, nullptr, got, buf, code);
                  QBTblReadBLOB(T->Info(), t, nr, kD, 10, nullptr, nullptr, got, buf, code);
                });
              }),
              51);
    // Delete walks the same chain and must stop with 51 too.
    EXPECT_EQ(CodeOf([&] { T->Rollback([&](const TqbTransInfo* t) { QBTblDeleteBLOB(T->Info(), t, nr); }); }), 51);
    T->Close();
    // The file is removed so the next plant starts from a new file under the same name.
    std::remove(Folder.File("damaged.QB2").c_str());
  }
}

TEST_F(BadNumberTest, FreeChainThatReturnsToItselfRaises51) {
  const TqbInt64 nr = Add();  // the rest of its block is free, at nr + 64
  const TqbInt64 free = TqbInt64::FromU64(nr.AsU64() + 64);
  EXPECT_EQ(Seg(free).Mark, 'D');
  T->Close();
  // The free segment's next-free field, at offset 4, now names the segment itself.
  PatchBytes(Folder.File("blobs.QB2"), free.AsU64() + 4, &free, 8);  // NextFree = itself
  PatchBytes(Folder.File("blobs.QB2"), 88, &free, 8);  // and not the tail
  TqbInt64 elsewhere = TqbInt64::FromU64(nr.AsU64() + 128);
  PatchBytes(Folder.File("blobs.QB2"), 88, &elsewhere, 8);
  T->Reopen();
  // Add walks the free chain and must stop with 51 instead of following the loop.
  EXPECT_EQ(CodeOf([&] { T->Rollback([&](const TqbTransInfo* t) { TqbInt64 n; QBTblAddBLOB(T->Info(), t, n); }); }), 51);
}

class FileBLOBTest : public BLOBTest {
 protected:
  // Adds a BLOB whose bytes are read from the named outside file.
  TqbInt64 AddFile(const std::string& name) {
    TqbInt64 nr;
    T->Commit([&](const TqbTransInfo* t) { QBTblAddFileBLOB(T->Info(), t, name, nr); });
    return nr;
  }
};

TEST_F(FileBLOBTest, ReadsTheOutsideFile) {
  const std::string path = Folder.File("outside.txt");
  std::ofstream(path) << "hello world";
  const TqbInt64 nr = AddFile(path);
  const SegView h = Seg(nr);
  // -1 in the count field marks a file BLOB. Its header holds the path plus 21 bytes, rounded up
  // to the 64-byte grid.
  EXPECT_EQ(h.I32At8, -1);
  EXPECT_EQ(h.Length, QBRoundSegmentSize(static_cast<int64_t>(path.size()) + 21));
  TqbResultCode code = 1;
  int32_t length = 0;
  std::string name;
  T->Read([&](const TqbTransInfo* t) {
    length = QBTblGetBLOBLength(T->Info(), t, nr, code);
    EXPECT_TRUE(QBTblIsFileBLOB(T->Info(), t, nr, name));
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(length, 11);
  EXPECT_EQ(name, path);
  // From offset 6 of "hello world" the rest is "world"; offset 11 is the length, so nothing comes
  // back.
  EXPECT_EQ(ReadAt(nr, 6, 100), "world");
  EXPECT_EQ(ReadAt(nr, 11, 100), "");
  EXPECT_EQ(T->HeaderField(QB_FH_BLOBCount), 1);
  T->Commit([&](const TqbTransInfo* t) { QBTblDeleteBLOB(T->Info(), t, nr); });
  EXPECT_EQ(T->HeaderField(QB_FH_BLOBCount), 0);
  // Reading never changed the outside file.
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "hello world");
}

TEST_F(FileBLOBTest, UnreadableOutsideFilesGiveTheOpenCode) {
  ::mkfifo(Folder.File("pipe").c_str(), 0600);
  // A missing path, a directory, a FIFO and /dev/zero each give qbrcFileBlobOpen, with a length of
  // 0 and no bytes read.
  for (const std::string& name :
       {Folder.File("missing"), Folder.Path(), Folder.File("pipe"), std::string("/dev/zero")}) {
    SCOPED_TRACE(name);
    const TqbInt64 nr = AddFile(name);
    TqbResultCode code = 0;
    int32_t length = -1, got = -1;
    char buf[8];
    T->Read([&](const TqbTransInfo* t) { length = QBTblGetBLOBLength(T->Info(), t, nr, code); });
    EXPECT_EQ(code, qbrcFileBlobOpen);
    EXPECT_EQ(length, 0);
    code = 0;
    T->Read([&](const TqbTransInfo* t) {
      QBTblReadBLOB(T->Info(), t, nr, 0, 8, nullptr, nullptr, got, buf, code);
    });
    EXPECT_EQ(code, qbrcFileBlobOpen);
    EXPECT_EQ(got, 0);
  }
}

TEST_F(FileBLOBTest, NamesThatCannotBeStoredAreRefused) {
  // An empty name, a 256-character name and a name with an embedded NUL are each refused with 338,
  // and the BLOB count stays at 0.
  for (const std::string& name : {std::string(), std::string(256, 'a'), std::string("a\0b", 3)}) {
    EXPECT_EQ(CodeOf([&] { AddFile(name); }), 338);
  }
  EXPECT_EQ(T->HeaderField(QB_FH_BLOBCount), 0);
}

// Logs each call as "table:low word". The table "broken" gets qbrcBlobError. A null buffer asks
// for the length, answered with 42; otherwise Len bytes of 'x' are written.
TqbResultCode FakeLink(void* cursor, const std::string& tableName, TqbInt64 linked,
                       TqbBLOBLinkRequest& request) {
  auto* calls = static_cast<std::vector<std::string>*>(cursor);
  calls->push_back(tableName + ":" + std::to_string(linked.Lo));
  if (tableName == "broken") return qbrcBlobError;
  if (request.Buffer == nullptr) {
    request.Result = 42;
  } else {
    std::memset(request.Buffer, 'x', static_cast<size_t>(request.Len));
    request.Result = request.Len;
  }
  return qbrcSuccess;
}

TEST_F(FileBLOBTest, LinksReadThroughTheEngine) {
  TqbInt64 link, broken;
  T->Commit([&](const TqbTransInfo* t) {
    QBTblAddBLOBLink(T->Info(), t, "OTHER", TqbInt64{4124, 0}, link);
    QBTblAddBLOBLink(T->Info(), t, "broken", TqbInt64{1, 0}, broken);
  });
  // -2 in the count field marks a link to another table.
  EXPECT_EQ(Seg(link).I32At8, -2);
  std::vector<std::string> calls;
  TqbResultCode code = 1;
  int32_t length = 0, got = 0;
  char buf[5];
  T->Read([&](const TqbTransInfo* t) {
    length = QBTblGetBLOBLength(T->Info(), t, link, code, FakeLink, &calls);
    EXPECT_EQ(code, 0);
    QBTblReadBLOB(T->Info(), t, link, 3, 5, FakeLink, &calls, got, buf, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(QBTblGetBLOBLength(T->Info(), t, broken, code, FakeLink, &calls), 0);
    EXPECT_EQ(code, qbrcBlobError);
    // A reader with no link routine gets the error, for the length and the bytes.
    EXPECT_EQ(QBTblGetBLOBLength(T->Info(), t, link, code), 0);
    EXPECT_EQ(code, qbrcBlobError);
    int32_t unlinked = -1;
    QBTblReadBLOB(T->Info(), t, link, 0, 5, nullptr, nullptr, unlinked, buf, code);
    EXPECT_EQ(code, qbrcBlobError);
    EXPECT_EQ(unlinked, 0);
  });
  EXPECT_EQ(length, 42);
  EXPECT_EQ(got, 5);
  // The length and the read each call the routine for OTHER, and broken is called once. The calls
  // made without a routine are not logged.
  EXPECT_EQ(calls, (std::vector<std::string>{"OTHER:4124", "OTHER:4124", "broken:1"}));
  // A link cannot be written: 54.
  EXPECT_EQ(CodeOf([&] { T->Rollback([&](const TqbTransInfo* t) { QBTblUpdateBLOB(T->Info(), t, link, 0, 1, buf); }); }), 54);
}

// Writes, truncates and reads on a few BLOBs, some rolled back, against
// byte strings; the file is reopened now and then, and the free list built
// from the reopened file must equal the one kept in memory.
TEST_F(BLOBTest, RandomizedAgainstByteStrings) {
  // A fixed seed, so a failing step comes back on every run.
  std::mt19937 gen(20261216);
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(gen); };
  std::vector<TqbInt64> numbers;
  std::vector<std::string> model;
  for (int i = 0; i < 3; ++i) {
    numbers.push_back(Add());
    model.emplace_back();
  }
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    // Three BLOBs, with 1 step in 10 rolled back. Actions 0 to 4 write, 5 to 7 truncate, and 8 and
    // 9 delete and re-add.
    const size_t b = static_cast<size_t>(pick(0, 2));
    std::string& m = model[b];
    const bool rollback = pick(0, 9) == 0;
    std::string next = m;
    const int action = pick(0, 9);
    auto body = [&](const TqbTransInfo* t) {
      if (action < 5) {
        const int32_t offset = pick(0, static_cast<int32_t>(m.size()));
        // One write in four is up to 20000 bytes long, so it spans several content segments.
        const int32_t len = pick(0, 3) == 0 ? pick(0, 20000) : pick(0, 300);
        const std::string bytes = Bytes(static_cast<size_t>(len), static_cast<uint32_t>(step));
        QBTblUpdateBLOB(T->Info(), t, numbers[b], offset, len, bytes.data());
        // A write past the current end first grows the copy to offset + len.
        if (next.size() < static_cast<size_t>(offset + len)) next.resize(static_cast<size_t>(offset + len));
        next.replace(static_cast<size_t>(offset), bytes.size(), bytes);
      } else if (action < 8) {
        const int32_t to = pick(0, 2) == 0 ? 0 : pick(0, static_cast<int32_t>(m.size()));
        QBTblTruncateBLOB(T->Info(), t, numbers[b], to);
        next.resize(static_cast<size_t>(to));
      } else {
        QBTblDeleteBLOB(T->Info(), t, numbers[b]);
        // Deleting and re-adding can give the BLOB a new number; a rollback restores the old one
        // from before.
        QBTblAddBLOB(T->Info(), t, numbers[b]);
        next.clear();
      }
    };
    const TqbInt64 before = numbers[b];
    if (rollback) {
      T->Rollback(body);
      numbers[b] = before;
    } else {
      T->Commit(body);
      // The model takes the new bytes only when the step commits.
      m = next;
    }
    if (pick(0, 4) == 0) {
      // The offset may lie up to 10 bytes past the end; there the expected result is empty.
      const int32_t offset = pick(0, static_cast<int32_t>(m.size()) + 10);
      const int32_t len = pick(1, 9000);
      const std::string want =
          static_cast<size_t>(offset) < m.size() ? m.substr(static_cast<size_t>(offset), static_cast<size_t>(len)) : "";
      ASSERT_EQ(ReadAt(numbers[b], offset, len), want);
    }
    // Every 80th step, the free list kept in memory must equal the one built from the reopened
    // file, and every BLOB must read as modelled.
    if (step % 80 == 79) {
      const auto listed = FreeList();
      T->Reopen();
      ASSERT_EQ(FreeList(), listed);
      for (size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(ReadAll(numbers[i]), model[i]);
    }
  }
  // Each delete is paired with an add, so the count stays at 3.
  EXPECT_EQ(T->HeaderField(QB_FH_BLOBCount), 3);
}

// A transaction whose nesting levels are settled one by one, the free
// segment list following each outcome as the engine does it.
class NestedTransaction {
 public:
  NestedTransaction(BLOBTable& table, uint32_t lsn) : Table_(table) {
    Trans_.LSN = lsn;
    // Info_ points at Trans_, so every TqbTransInfo handed out stays tied to this object's
    // transaction.
    Info_.Transaction = &Trans_;
  }
  ~NestedTransaction() {
    // An object destroyed while still open settles its current level by rollback.
    if (Open_) End(false);
  }
  const TqbTransInfo* Info() const { return &Info_; }
  int32_t Level() const { return Trans_.TransLevel; }
  void Begin() { ++Trans_.TransLevel; }
  // Settles the current level; the outermost ends the transaction.
  void End(bool commit) {
    // The level is read before settling, because End lowers it; the free segments are settled for
    // that same level right after the manager.
    const int32_t level = Trans_.TransLevel;
    if (commit) {
      Table_.Table->Manager().CommitTransaction(&Trans_);
      QBTblCommitBLOBSegments(Table_.Info(), level);
    } else {
      Table_.Table->Manager().RollbackTransaction(&Trans_);
      QBTblRollbackBLOBSegments(Table_.Info(), level);
    }
    // Only settling level 0 ends the transaction; any deeper level drops back by one.
    if (level == 0)
      Open_ = false;
    else
      --Trans_.TransLevel;
  }

 private:
  BLOBTable& Table_;
  TqbSrTransaction Trans_;
  TqbTransInfo Info_;
  bool Open_ = true;
};

// A nested level that frees a segment and is rolled back must not undo
// what the outer level did: the segment the outer level took stays taken
// after the outer commit, and later allocations of its size go on working.
TEST_F(BLOBTest, NestedRollbackSettlesOnlyItsOwnLevel) {
  const TqbInt64 a = AddWith("first");
  const TqbInt64 b = Add();
  TqbInt64 c;
  {
    NestedTransaction n(*T, 100);
    // Level 0 takes c. Level 1 deletes b and is rolled back. Level 0 then writes c and commits.
    QBTblAddBLOB(T->Info(), n.Info(), c);
    n.Begin();
    QBTblDeleteBLOB(T->Info(), n.Info(), b);
    n.End(false);
    QBTblUpdateBLOB(T->Info(), n.Info(), c, 0, 6, "second");
    n.End(true);
  }
  const auto listed = FreeList();
  for (const auto& [ref, length] : listed) {
    EXPECT_NE(ref, c.AsU64());
    EXPECT_NE(ref, b.AsU64());
  }
  // The rolled-back delete left b whole.
  EXPECT_EQ(Seg(b).Mark, 'H');
  std::set<uint64_t> added;
  for (int i = 0; i < 50; ++i) {
    const TqbInt64 d = AddWith("more");
    // A repeated number would mean one segment was handed out twice.
    EXPECT_TRUE(added.insert(d.AsU64()).second);
    EXPECT_NE(d, a);
    EXPECT_NE(d, b);
    EXPECT_NE(d, c);
  }
  EXPECT_EQ(ReadAll(a), "first");
  EXPECT_EQ(ReadAll(c), "second");
  T->Reopen();
  EXPECT_EQ(ReadAll(c), "second");
}

// Random work at random nesting levels: after every transaction the list
// is the file's chain (as read afresh), every BLOB reads back as written
// and the checker finds nothing.
TEST_F(BLOBTest, NestedLevelsKeepTheListEqualToTheChain) {
  std::mt19937 gen(1613);
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(gen); };
  std::map<uint64_t, std::string> live;  // committed BLOBs and their bytes
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    NestedTransaction n(*T, static_cast<uint32_t>(1000 + round));
    // What each open level sees; the last is the current one.
    std::vector<std::map<uint64_t, std::string>> views{live};
    for (int step = 0; step < 12; ++step) {
      std::map<uint64_t, std::string>& v = views.back();
      const int action = pick(0, 9);
      // An add also runs whenever the current view is empty, so delete and truncate always have a
      // BLOB to pick.
      if (action < 4 || v.empty()) {
        TqbInt64 nr;
        QBTblAddBLOB(T->Info(), n.Info(), nr);
        const std::string bytes = Bytes(static_cast<size_t>(pick(0, 3) == 0 ? pick(1, 9000) : pick(1, 300)),
                                        static_cast<uint32_t>(round * 100 + step));
        QBTblUpdateBLOB(T->Info(), n.Info(), nr, 0, static_cast<int32_t>(bytes.size()), bytes.data());
        v[nr.AsU64()] = bytes;
      } else if (action < 6) {
        auto it = std::next(v.begin(), pick(0, static_cast<int32_t>(v.size()) - 1));
        QBTblDeleteBLOB(T->Info(), n.Info(), TqbInt64::FromU64(it->first));
        v.erase(it);
      } else if (action < 8) {
        auto it = std::next(v.begin(), pick(0, static_cast<int32_t>(v.size()) - 1));
        const int32_t to = pick(0, static_cast<int32_t>(it->second.size()));
        QBTblTruncateBLOB(T->Info(), n.Info(), TqbInt64::FromU64(it->first), to);
        it->second.resize(static_cast<size_t>(to));
      } else if (action == 8 && n.Level() < 3) {
        n.Begin();
        views.push_back(views.back());
      } else if (n.Level() > 0) {
        const bool commit = pick(0, 1) == 0;
        n.End(commit);
        if (commit) views[views.size() - 2] = views.back();
        views.pop_back();
      }
    }
    // Open nested levels are committed before the outermost is settled, which commits 3 times in
    // 4.
    while (n.Level() > 0) {
      n.End(true);
      views[views.size() - 2] = views.back();
      views.pop_back();
    }
    const bool commit = pick(0, 3) != 0;
    n.End(commit);
    if (commit) live = views.back();

    // After every round, the free list in memory must equal the one rebuilt from the reopened
    // file, and the header's BLOB count must match the live BLOBs.
    const auto listed = FreeList();
    T->Reopen();
    ASSERT_EQ(FreeList(), listed);
    for (const auto& [nr, bytes] : live) ASSERT_EQ(ReadAll(TqbInt64::FromU64(nr)), bytes);
    EXPECT_EQ(T->HeaderField(QB_FH_BLOBCount), static_cast<int32_t>(live.size()));
  }
  std::vector<TqbCheckProblem> problems;
  // The whole file is checked once at the end, and each problem found is reported as a separate
  // failure.
  T->Read([&](const TqbTransInfo* t) { problems = QBTblCheckFile(T->Info(), t, nullptr); });
  for (const TqbCheckProblem& p : problems) ADD_FAILURE() << QBFormatCheckProblem(p);
}

// Segments freed or split off inside a transaction serve it: many small
// BLOBs in one transaction take the blocks they take one transaction each.
TEST(BLOBReuse, OneTransactionTakesNoMoreBlocksThanOneEach) {
  ScratchFolder folder;
  // Each call builds its own table and returns how many blocks the 300 BLOBs added.
  auto blocksFor = [&](const std::string& name, bool oneTransaction) {
    BLOBTable table(folder.File(name));
    const int32_t before = table.Info()->UsedBlocks;
    const std::string bytes(100, 'b');
    auto addOne = [&](const TqbTransInfo* t) {
      TqbInt64 nr;
      QBTblAddBLOB(table.Info(), t, nr);
      QBTblUpdateBLOB(table.Info(), t, nr, 0, 100, bytes.data());
    };
    if (oneTransaction)
      table.Commit([&](const TqbTransInfo* t) {
        for (int i = 0; i < 300; ++i) addOne(t);
      });
    else
      for (int i = 0; i < 300; ++i) table.Commit(addOne);
    return table.Info()->UsedBlocks - before;
  };
  const int32_t each = blocksFor("each.QB2", false);
  const int32_t one = blocksFor("one.QB2", true);
  // One transaction must not need more blocks than 300 separate ones.
  EXPECT_EQ(one, each);
  // 256 bytes a BLOB (64 header, 64 lookup, 128 content), 15 in a block.
  EXPECT_LE(one, 21);
}

// Reads in a row go on from the lookup segment the last one ended in: they
// must read the right bytes forwards, backwards, and after the chain has
// been cut and regrown in the same transaction.
TEST_F(BLOBTest, ReadsInARowFollowTheLookupChainAsItChanges) {
  // 700 content segments need 334 + 334 + 32 lookup entries.
  const std::string first = Bytes(700 * kD, 21);  // three lookup segments
  const TqbInt64 nr = AddWith(first);
  constexpr int32_t kStep = 5000;
  T->Read([&](const TqbTransInfo* t) {
    std::string got(kStep, '\0');
    int32_t n = 0;
    TqbResultCode code = 0;
    for (int32_t at = 0; at < static_cast<int32_t>(first.size()); at += kStep) {
      QBTblReadBLOB(T->Info(), t, nr, at, kStep, nullptr, nullptr, n, got.data(), code);
      ASSERT_EQ(got.substr(0, static_cast<size_t>(n)), first.substr(static_cast<size_t>(at), kStep)) << at;
    }
    // Backwards in steps of 35000 bytes, so the reads move back across lookup segments.
    for (int32_t at = static_cast<int32_t>(first.size()) - kStep; at >= 0; at -= 7 * kStep) {
      QBTblReadBLOB(T->Info(), t, nr, at, kStep, nullptr, nullptr, n, got.data(), code);
      ASSERT_EQ(got.substr(0, static_cast<size_t>(n)), first.substr(static_cast<size_t>(at), kStep)) << at;
    }
  });
  const std::string second = Bytes(500 * kD, 22);
  T->Commit([&](const TqbTransInfo* t) {
    std::string got(kStep, '\0');
    int32_t n = 0;
    TqbResultCode code = 0;
    const int32_t nearEnd = static_cast<int32_t>(first.size()) - kStep;
    // Ending near the end leaves the last read in the third lookup segment, which the truncation
    // to 100 * kD then removes.
    QBTblReadBLOB(T->Info(), t, nr, nearEnd, kStep, nullptr, nullptr, n, got.data(), code);
    ASSERT_EQ(got, first.substr(static_cast<size_t>(nearEnd)));
    QBTblTruncateBLOB(T->Info(), t, nr, 100 * kD);
    // 100 + 500 = 600 content segments, so the chain regrows to two lookup segments in the same
    // transaction.
    QBTblUpdateBLOB(T->Info(), t, nr, 100 * kD, static_cast<int32_t>(second.size()), second.data());
    const std::string want = first.substr(0, 100 * kD) + second;
    // Reads from 90 * kD onward in steps of 65000 bytes, crossing from the kept segments into the
    // regrown ones.
    for (int32_t at = 90 * kD; at < static_cast<int32_t>(want.size()); at += 13 * kStep) {
      QBTblReadBLOB(T->Info(), t, nr, at, kStep, nullptr, nullptr, n, got.data(), code);
      ASSERT_EQ(got.substr(0, static_cast<size_t>(n)), want.substr(static_cast<size_t>(at), kStep)) << at;
    }
  });
  EXPECT_EQ(ReadAll(nr), first.substr(0, 100 * kD) + second);
}

}  // namespace
