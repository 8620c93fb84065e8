// Data records: slot layout and the block chain, the deleted chain, both
// walks, checked references, references beyond 4 GB, auto-increment, a
// randomized run against a map, and damaged files.
#include "storage/qbtbdata.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <climits>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/qbllexcp.h"
#include "storage/qbtbbase.h"
#include "table_file.h"

using table_test::CreateTableFile;
using table_test::PatchInt32;
using table_test::ScratchFolder;
using table_test::TableFile;

namespace {

// This is the block size of every file here; SlotRef's shift by 12 relies on it.
constexpr int32_t kBlockSize = 4096;

// Returns the ErrorCode of the EqbException the body throws, or -1 if it throws none. Other
// exceptions pass through.
int32_t ErrorCodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EqbException& e) {
    return e.ErrorCode;
  }
  return -1;
}

// One short string of `units` characters: RecordLength = units + 2 (length
// byte, characters, one null byte).
TqbServerDataDict Dictionary(int32_t units, int32_t blockSize = kBlockSize) {
  TqbServerDataDict d(blockSize);
  d.SetBaseName("RECS");
  d.AddField("Text", "", qbtShortString, units, 0, false);
  return d;
}

// Add and Delete each run and commit their own transaction, while Read, Header, Block, WalkAll and
// Info each run inside a Reading call.
class RecordsTest : public ::testing::Test {
 protected:
  // A slot holds a flag byte plus the 99-byte record, 100 bytes in all, so (4096 - 32) / 100 = 40
  // slots fit after a data block's 32-byte header.
  void SetUp() override { Create(97); }  // RecordLength 99

  void Create(int32_t units, int32_t blockSize = kBlockSize) {
    // The open table is dropped first, so the file is not held open while it is created again.
    Table.reset();
    TqbServerDataDict d = Dictionary(units, blockSize);
    CreateTableFile(Path, d);
    Reopen();
  }
  void Reopen() {
    // The old handle is closed before a new one opens the path, so the following calls start from
    // what is in the file.
    Table.reset();
    Table = std::make_unique<TableFile>(Path);
    Table->Register();
  }
  int32_t Length() const { return Table->Info->RecordLength; }
  std::vector<uint8_t> Record(int n) const {
    std::vector<uint8_t> r(static_cast<size_t>(Length()));
    // Byte i of Record(n) is n * 7 + i modulo 256; for example, Record(1) starts 7, 8, 9.
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(n * 7 + i);
    return r;
  }
  std::vector<TqbInt64> Add(int count, int first = 0) {
    // All records go in one transaction, and refs keeps them in the order they were added.
    std::vector<TqbInt64> refs;
    Table->InTransaction([&](const TqbTransInfo* t) {
      for (int i = 0; i < count; ++i) {
        TqbInt64 ref;
        QBTblAddRecord(Table->Info, t, ref, Record(first + i).data());
        refs.push_back(ref);
      }
    });
    return refs;
  }
  std::vector<uint8_t> Read(TqbInt64 ref) {
    std::vector<uint8_t> r(static_cast<size_t>(Length()));
    Table->Reading([&](const TqbTransInfo* t) { QBTblReadRecord(Table->Info, t, ref, r.data()); });
    return r;
  }
  void Delete(TqbInt64 ref) {
    Table->InTransaction([&](const TqbTransInfo* t) { QBTblDeleteRecord(Table->Info, t, ref); });
  }
  int32_t Header(int offset) {
    int32_t v = 0;
    Table->Reading([&](const TqbTransInfo* t) {
      TqbReleaseMethod release;
      uint8_t* h = QBBMGetBlock(Table->Info, t, 0, false, release);
      v = QBGetInt32(h, offset);
      release.Release(h);
    });
    return v;
  }
  std::vector<uint8_t> Block(int32_t number) {
    std::vector<uint8_t> copy(kBlockSize);
    Table->Reading([&](const TqbTransInfo* t) {
      TqbReleaseMethod release;
      uint8_t* b = QBBMGetBlock(Table->Info, t, number, false, release);
      std::memcpy(copy.data(), b, copy.size());
      release.Release(b);
    });
    return copy;
  }
  // Every reference of a walk in one direction.
  std::vector<TqbInt64> WalkAll(bool forward) {
    std::vector<TqbInt64> refs;
    Table->Reading([&](const TqbTransInfo* t) {
      std::vector<uint8_t> data(static_cast<size_t>(Length()));
      // A zero reference starts the walk at the first record (forward) or the last (backward), and
      // a zero result ends it.
      TqbInt64 ref{};
      for (;;) {
        if (forward)
          QBTblNextRecord(Table->Info, t, ref, ref, data.data());
        else
          QBTblPrevRecord(Table->Info, t, ref, ref, data.data());
        if (ref.AsU64() == 0) break;
        refs.push_back(ref);
        // An ASSERT inside the lambda only leaves the lambda, which ends a walk that would
        // otherwise run on.
        ASSERT_LT(refs.size(), 100000u) << "the walk does not end";
      }
    });
    return refs;
  }
  TqbRecordInfo Info() {
    TqbRecordInfo info;
    Table->Reading([&](const TqbTransInfo* t) { QBTblGetRecordInfo(Table->Info, t, info); });
    return info;
  }

  ScratchFolder Folder;
  std::string Path = Folder.File("RECS.QB2");
  std::unique_ptr<TableFile> Table;
};

// Example: SlotRef(2, 5) = 2 * 4096 + 32 + 5 * 100 = 8724.
uint64_t SlotRef(int32_t block, int32_t slot, int32_t slotLength = 100) {
  return (uint64_t{static_cast<uint32_t>(block)} << 12) + 32 + static_cast<uint64_t>(slot) * slotLength;
}

TEST_F(RecordsTest, SlotsBlocksAndCountersOfTheFirstTwoBlocks) {
  // The dictionary stream is block 1, so data begins in block 2.
  std::vector<TqbInt64> refs = Add(41);
  // Of the 41 records, 40 fill block 2 and the 41st takes slot 0 of block 3, leaving block 3's
  // other 39 slots counted as deleted.
  TqbRecordInfo info = Info();
  EXPECT_EQ(info.RecordLength, 99);
  EXPECT_EQ(info.RecordsPerBlock, 40);
  EXPECT_EQ(info.RecordCount, 41);
  EXPECT_EQ(info.DeletedRecordCount, 39);
  EXPECT_EQ(refs[0].AsU64(), SlotRef(2, 0));
  EXPECT_EQ(refs[39].AsU64(), SlotRef(2, 39));
  EXPECT_EQ(refs[40].AsU64(), SlotRef(3, 0)) << "the 41st record starts a second block";
  EXPECT_EQ(Header(QB_FH_FirstDataBlock), 2);
  EXPECT_EQ(Header(QB_FH_LastDataBlock), 3);
  // The free chain starts at slot 1 of block 3, right after the slot just used: 3 * 4096 + 32 +
  // 100 = 12420, which fits in an int32.
  EXPECT_EQ(Header(QB_FH_FirstDeletedRecord), static_cast<int32_t>(SlotRef(3, 1)));

  std::vector<uint8_t> first = Block(2), second = Block(3);
  EXPECT_EQ(QBGetUInt32(first.data(), QB_BH_Signature), QB_SIG_DATA);
  EXPECT_EQ(QBGetInt32(first.data(), QB_BH_NextBlock), -1);
  EXPECT_EQ(QBGetInt32(first.data(), QB_DB_RecordsPerBlock), 40);
  EXPECT_EQ(QBGetInt32(first.data(), QB_DB_RecordLength), 99);
  EXPECT_EQ(QBGetInt32(first.data(), QB_DB_NextDataBlock), 3);
  EXPECT_EQ(QBGetInt32(first.data(), QB_DB_PrevDataBlock), -1);
  EXPECT_EQ(QBGetInt32(second.data(), QB_DB_NextDataBlock), -1);
  EXPECT_EQ(QBGetInt32(second.data(), QB_DB_PrevDataBlock), 2);
  // A new block's free slots are chained in slot order, the last one ends
  // the chain, and bytes past the links keep the block's fill.
  EXPECT_EQ(second[32 + 100], QB_SLOT_DELETED);
  // The 8-byte link after the flag of slot 1 names slot 2.
  EXPECT_EQ(QBGetInt64(second.data(), 32 + 100 + 1).AsU64(), SlotRef(3, 2));
  EXPECT_EQ(QBGetInt64(second.data(), 32 + 39 * 100 + 1), QB_NO_RECORD_LINK);
  // The link ends at byte 9 of the slot, and the fill begins there.
  EXPECT_EQ(second[32 + 100 + 9], QB_BLOCK_FILL);
  // A live slot: flag 0, then the record.
  EXPECT_EQ(first[32 + 5 * 100], QB_SLOT_LIVE);
  // The record's 99 bytes follow the flag, at offsets +1 to +99 within slot 5.
  EXPECT_EQ(std::vector<uint8_t>(first.begin() + 32 + 500 + 1, first.begin() + 32 + 600), Record(5));

  Reopen();
  // After reopening, the record in the second block is read back from the file.
  EXPECT_EQ(Read(refs[40]), Record(40));
  EXPECT_EQ(Info().RecordCount, 41);
}

TEST_F(RecordsTest, DeletedSlotsAreReusedLastFirstAndNeverTwice) {
  std::vector<TqbInt64> refs = Add(5);
  // Deleted in this order, slot 3 heads the deleted chain and links to slot 1, and slot 1 links to
  // whatever headed the chain before.
  Delete(refs[1]);
  Delete(refs[3]);
  std::vector<uint8_t> block = Block(2);
  const uint8_t* slot = block.data() + 32 + 3 * 100;
  EXPECT_EQ(slot[0], QB_SLOT_DELETED);
  EXPECT_EQ(QBGetInt64(slot, 1), refs[1]) << "links to the slot deleted before it";
  // Past the flag and the 8-byte link, the slot's remaining 91 bytes are zeroed.
  EXPECT_EQ(std::vector<uint8_t>(slot + 9, slot + 100), std::vector<uint8_t>(91, 0));
  EXPECT_EQ(Info().RecordCount, 3);

  // Every routine that needs a live record refuses a deleted one.
  std::vector<uint8_t> buffer(99);
  // Every call that needs a live record gets code 35 for a deleted slot: a second delete, a read
  // and an update.
  EXPECT_EQ(ErrorCodeOf([&] { Delete(refs[3]); }), 35);
  EXPECT_EQ(ErrorCodeOf([&] { Read(refs[1]); }), 35);
  EXPECT_EQ(ErrorCodeOf([&] {
              Table->InTransaction([&](const TqbTransInfo* t) {
                QBTblUpdateRecord(Table->Info, t, refs[1], buffer.data());
              });
            }),
            35);

  // The re-adds take the chain head first, so slot 3, then slot 1, then slot 5, which headed the
  // chain before the deletes.
  std::vector<TqbInt64> again = Add(3, 100);
  EXPECT_EQ(again[0], refs[3]);
  EXPECT_EQ(again[1], refs[1]);
  EXPECT_EQ(again[2].AsU64(), SlotRef(2, 5)) << "then the new block's free slots";
  EXPECT_EQ(Read(refs[3]), Record(100));
  TqbRecordInfo info = Info();
  EXPECT_EQ(info.RecordCount, 6);
  // Six live records in the 40-slot block leave 34 free.
  EXPECT_EQ(info.DeletedRecordCount, 34);
}

TEST_F(RecordsTest, UpdateKeepsTheReferenceAndARolledBackAddLeavesNoTrace) {
  std::vector<TqbInt64> refs = Add(2);
  Table->InTransaction(
      [&](const TqbTransInfo* t) { QBTblUpdateRecord(Table->Info, t, refs[0], Record(9).data()); });
  EXPECT_EQ(Read(refs[0]), Record(9));
  EXPECT_EQ(Read(refs[1]), Record(1));

  // The 50 adds would need a second data block. The throw rolls the transaction back, so after
  // reopening the count and the walk are as they were.
  EXPECT_THROW(Table->InTransaction([&](const TqbTransInfo* t) {
    TqbInt64 ref;
    for (int i = 0; i < 50; ++i) QBTblAddRecord(Table->Info, t, ref, Record(i).data());
    throw std::runtime_error("abandon");
  }),
               std::runtime_error);
  Reopen();
  EXPECT_EQ(Info().RecordCount, 2);
  EXPECT_EQ(WalkAll(true), refs);
}

TEST_F(RecordsTest, WalksSkipDeletedSlotsAndEmptyBlocksInBothDirections) {
  EXPECT_TRUE(WalkAll(true).empty()) << "an empty table";
  // The 130 records fill blocks 2 to 4 and put 10 in block 5.
  std::vector<TqbInt64> refs = Add(130);  // four blocks
  // Empty the second block entirely and thin out the others.
  std::vector<TqbInt64> live;
  Table->InTransaction([&](const TqbTransInfo* t) {
    for (size_t i = 0; i < refs.size(); ++i) {
      // Indices 40 to 79 are the whole second block; outside it, every index divisible by 3 is
      // deleted.
      if ((i >= 40 && i < 80) || i % 3 == 0)
        QBTblDeleteRecord(Table->Info, t, refs[i]);
      else
        live.push_back(refs[i]);
    }
  });
  EXPECT_EQ(WalkAll(true), live);
  std::vector<TqbInt64> reversed(live.rbegin(), live.rend());
  EXPECT_EQ(WalkAll(false), reversed);

  // From a record in the middle, and from a deleted one; Next may skip data.
  Table->Reading([&](const TqbTransInfo* t) {
    TqbInt64 ref;
    // refs[39] is deleted (39 is divisible by 3) and refs[40..79] are gone, so Next from refs[38]
    // lands on refs[80]. A null data pointer reads no record.
    QBTblNextRecord(Table->Info, t, refs[38], ref, nullptr);
    EXPECT_EQ(ref, refs[80]) << "across the empty block";
    std::vector<uint8_t> data(99);
    QBTblPrevRecord(Table->Info, t, refs[81], ref, data.data());
    EXPECT_EQ(ref, refs[80]);
    EXPECT_EQ(data, Record(80));
    // refs[3] is itself deleted, yet Next from it still finds refs[4].
    QBTblNextRecord(Table->Info, t, refs[3], ref, nullptr);
    EXPECT_EQ(ref, refs[4]);
    QBTblPrevRecord(Table->Info, t, live.front(), ref, nullptr);
    EXPECT_EQ(ref.AsU64(), 0u);
    QBTblNextRecord(Table->Info, t, live.back(), ref, nullptr);
    EXPECT_EQ(ref.AsU64(), 0u);
  });
}

TEST_F(RecordsTest, ReferencesThatMissASlotAreRefused) {
  std::vector<TqbInt64> refs = Add(1);
  const int32_t used = Table->Info->UsedBlocks;  // header, dictionary, one data block
  ASSERT_EQ(used, 3);
  struct Case {
    const char* what;
    uint64_t ref;
    int32_t code;
  };
  // "past the file" is block 3, equal to UsedBlocks. "past the last slot" is offset 32 + 40 * 100
  // = 4032, where a 100-byte slot would end past 4096. "not a data block" is block 1, the
  // dictionary.
  const Case cases[] = {
      {"zero", 0, 36},
      {"in block 0", 40, 33},
      {"past the file", uint64_t{3} << 12 | 32, 33},
      {"far past the file", (uint64_t{1} << 40) + 32, 33},
      {"all ones", ~uint64_t{0}, 33},
      {"block header", SlotRef(2, 0) - 32 + 16, 36},
      {"misaligned", SlotRef(2, 0) + 1, 36},
      {"past the last slot", SlotRef(2, 40), 36},
      {"not a data block", SlotRef(1, 0), 37},
  };
  std::vector<uint8_t> buffer(99);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TqbInt64 ref = TqbInt64::FromU64(c.ref);
    EXPECT_EQ(ErrorCodeOf([&] { Read(ref); }), c.code);
    EXPECT_EQ(ErrorCodeOf([&] { Delete(ref); }), c.code);
    EXPECT_EQ(ErrorCodeOf([&] {
                Table->InTransaction([&](const TqbTransInfo* t) {
                  QBTblUpdateRecord(Table->Info, t, ref, buffer.data());
                });
              }),
              c.code);
    // A zero reference starts a walk rather than naming a slot, so Next is not expected to refuse
    // it.
    if (c.ref != 0) {
      EXPECT_EQ(ErrorCodeOf([&] {
                  Table->Reading([&](const TqbTransInfo* t) {
                    TqbInt64 out;
                    QBTblNextRecord(Table->Info, t, ref, out, nullptr);
                  });
                }),
                c.code);
    }
  }
  // The refused references left the one live record and the count unchanged.
  EXPECT_EQ(Read(refs[0]), Record(0)) << "nothing was changed";
  EXPECT_EQ(Info().RecordCount, 1);
}

TEST_F(RecordsTest, ReferencesBeyondFourGigabytes) {
  // A sparse file whose header claims just over 4 GB of blocks: the next
  // data blocks lie beyond the 32-bit range.
  Table.reset();
  // (2^20 + 3) blocks of 4096 bytes are 2^32 + 12288 bytes, so the next data block starts past 4
  // GB.
  const int32_t used = (1 << 20) + 3;
  PatchInt32(Path, kBlockSize, 0, QB_FH_UsedBlocks, used);
  // truncate extends the file to the size the header claims, and the added bytes read as zeros.
  ASSERT_EQ(::truncate(Path.c_str(), static_cast<off_t>(int64_t{used} * kBlockSize)), 0);
  Reopen();

  std::vector<TqbInt64> refs = Add(45);
  // Block 2^20 + 3 shifted left by 12 gives 2^32 + 12288, so the reference's high half is 1.
  EXPECT_EQ(refs[0].Hi, 1u);
  EXPECT_EQ(refs[0].AsU64(), SlotRef(used, 0));
  // 40 records fill the first new block, and the 45th lands in slot 4 of the next.
  EXPECT_EQ(refs[44].AsU64(), SlotRef(used + 1, 4));
  Reopen();
  EXPECT_EQ(Read(refs[44]), Record(44));
  EXPECT_EQ(WalkAll(true), refs);
  EXPECT_EQ(WalkAll(false), std::vector<TqbInt64>(refs.rbegin(), refs.rend()));
  // The same slot with the high half dropped is another (missing) block.
  EXPECT_EQ(ErrorCodeOf([&] { Read(TqbInt64{refs[0].Lo, 0}); }), 37);
}

TEST_F(RecordsTest, AutoIncrementValueLivesInTheHeader) {
  int32_t a = 0, b = 0;
  Table->InTransaction([&](const TqbTransInfo* t) {
    // A new file's value is 0. Each Next adds one and returns the new value.
    EXPECT_EQ(QBTblReadAutoIncValue(Table->Info, t), 0);
    a = QBTblNextAutoIncValue(Table->Info, t);
    b = QBTblNextAutoIncValue(Table->Info, t);
  });
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // This step runs inside a Reading call and is discarded with it.
  Table->Reading([&](const TqbTransInfo* t) { QBTblNextAutoIncValue(Table->Info, t); });
  Table->InTransaction([&](const TqbTransInfo* t) { QBTblSetAutoIncValue(Table->Info, t, 0x7FFFFFFF); });
  Reopen();
  Table->InTransaction([&](const TqbTransInfo* t) {
    EXPECT_EQ(QBTblReadAutoIncValue(Table->Info, t), 0x7FFFFFFF) << "the rolled-back step is gone";
    // 0x7FFFFFFF + 1 is expected as INT32_MIN, with no error raised.
    EXPECT_EQ(QBTblNextAutoIncValue(Table->Info, t), static_cast<int32_t>(0x80000000u));
  });
}

TEST_F(RecordsTest, RandomChangesMatchAMapAcrossReopen) {
  // The fixed seed makes every run take the same steps.
  std::mt19937 rng(20261216);
  std::map<uint64_t, std::vector<uint8_t>> expected;
  int stamp = 0;
  for (int round = 0; round < 6; ++round) {
    Table->InTransaction([&](const TqbTransInfo* t) {
      for (int step = 0; step < 400; ++step) {
        // Actions 0 to 4 add, 5 to 7 update and 8 to 9 delete a randomly picked live record. An
        // empty map always adds, so there is a record to pick.
        const unsigned action = rng() % 10;
        if (expected.empty() || action < 5) {
          TqbInt64 ref;
          std::vector<uint8_t> r = Record(++stamp);
          QBTblAddRecord(Table->Info, t, ref, r.data());
          // A reference already in the map would mean a live slot was handed out twice.
          ASSERT_FALSE(expected.count(ref.AsU64())) << "a live slot was handed out twice";
          expected[ref.AsU64()] = r;
        } else {
          auto it = expected.begin();
          // std::advance walks the map's iterator one step at a time to the picked position.
          std::advance(it, static_cast<long>(rng() % expected.size()));
          if (action < 8) {
            std::vector<uint8_t> r = Record(++stamp);
            QBTblUpdateRecord(Table->Info, t, TqbInt64::FromU64(it->first), r.data());
            it->second = r;
          } else {
            QBTblDeleteRecord(Table->Info, t, TqbInt64::FromU64(it->first));
            expected.erase(it);
          }
        }
      }
    });
    Reopen();
    TqbRecordInfo info = Info();
    ASSERT_EQ(info.RecordCount, static_cast<int32_t>(expected.size()));
    // Every slot is live or free, so the counts fill the data blocks.
    const int32_t dataBlocks = Table->Info->UsedBlocks - 2;
    EXPECT_EQ(info.RecordCount + info.DeletedRecordCount, dataBlocks * 40);
    std::map<uint64_t, std::vector<uint8_t>> found;
    Table->Reading([&](const TqbTransInfo* t) {
      TqbInt64 ref{};
      std::vector<uint8_t> data(99);
      for (QBTblNextRecord(Table->Info, t, ref, ref, data.data()); ref.AsU64() != 0;
           QBTblNextRecord(Table->Info, t, ref, ref, data.data()))
        found[ref.AsU64()] = data;
    });
    // The walk must find exactly the map's references, each with its latest contents.
    ASSERT_EQ(found, expected) << "round " << round;
  }
}

TEST_F(RecordsTest, DamagedFilesAreRefusedWithoutHangingOrOverwriting) {
  // Each damage below is patched into the closed file, checked after reopening, and undone before
  // the next one.
  std::vector<TqbInt64> refs = Add(81);  // blocks 2, 3, 4
  Table.reset();

  // A data block chain that runs in a circle: 4 -> 2.
  PatchInt32(Path, kBlockSize, 4, QB_DB_NextDataBlock, 2);
  Reopen();
  // The forward walk goes 2, 3, 4 and back to 2, and must stop with 37 instead of repeating.
  EXPECT_EQ(ErrorCodeOf([&] { WalkAll(true); }), 37);
  Table.reset();
  PatchInt32(Path, kBlockSize, 4, QB_DB_NextDataBlock, -1);

  // A circle whose back links agree (2 -> 3 -> 4 -> 2 and 2 <- 3 <- 4 <- 2):
  // every step links back correctly, so only the ends of the chain can tell.
  // A walk of many steps must stop with 37, in both directions, instead of
  // going round forever.
  PatchInt32(Path, kBlockSize, 4, QB_DB_NextDataBlock, 2);
  PatchInt32(Path, kBlockSize, 2, QB_DB_PrevDataBlock, 4);
  Reopen();
  EXPECT_EQ(ErrorCodeOf([&] { WalkAll(true); }), 37);
  EXPECT_EQ(ErrorCodeOf([&] { WalkAll(false); }), 37);
  Table.reset();
  PatchInt32(Path, kBlockSize, 4, QB_DB_NextDataBlock, -1);
  PatchInt32(Path, kBlockSize, 2, QB_DB_PrevDataBlock, -1);

  // The deleted chain's head names a live slot.
  PatchInt32(Path, kBlockSize, 0, QB_FH_FirstDeletedRecord, static_cast<int32_t>(refs[7].Lo));
  Reopen();
  // Add follows the deleted chain's head to a live slot and must refuse with 36, leaving record 7
  // as it was.
  EXPECT_EQ(ErrorCodeOf([&] { Add(1); }), 36);
  EXPECT_EQ(Read(refs[7]), Record(7));
  Table.reset();

  // Geometry that would put slots outside the block.
  PatchInt32(Path, kBlockSize, 0, QB_FH_RecordLength, 5000);
  PatchInt32(Path, kBlockSize, 0, QB_FH_SlotLength, 5001);
  Reopen();
  // A 5001-byte slot cannot fit in a 4096-byte block, so both a read and a walk stop with 32.
  EXPECT_EQ(ErrorCodeOf([&] { Read(refs[0]); }), 32);
  EXPECT_EQ(ErrorCodeOf([&] { WalkAll(false); }), 32);
  Table.reset();
  PatchInt32(Path, kBlockSize, 0, QB_FH_RecordLength, 99);
  PatchInt32(Path, kBlockSize, 0, QB_FH_SlotLength, 100);

  // A data block whose copy of the geometry disagrees with the file.
  PatchInt32(Path, kBlockSize, 3, QB_DB_RecordsPerBlock, 41);
  Reopen();
  // refs[40] is slot 0 of block 3, whose copy of the geometry says 41 slots against the file's 40.
  // Block 2 still reads.
  EXPECT_EQ(ErrorCodeOf([&] { Read(refs[40]); }), 37);
  EXPECT_EQ(Read(refs[0]), Record(0));
}

// Header values at the ends of the 32-bit range: a record length whose slot
// length does not fit, and counters that would pass the limit or go below
// 0. Each is refused as a damaged header (32), with nothing changed, where
// signed arithmetic would otherwise overflow.
TEST_F(RecordsTest, HeaderValuesAtThe32BitLimitsAreRefused) {
  std::vector<TqbInt64> refs = Add(3);
  Table.reset();
  struct Patch {
    int offset;
    int32_t value;
  };
  struct Case {
    const char* what;
    std::vector<Patch> patches;
    std::function<void()> body;
  };
  // The helpers size their buffers by the header; these bodies must not.
  std::vector<uint8_t> buffer(kBlockSize);
  const auto read = [&] {
    Table->Reading([&](const TqbTransInfo* t) { QBTblReadRecord(Table->Info, t, refs[0], buffer.data()); });
  };
  const auto walk = [&] {
    Table->Reading([&](const TqbTransInfo* t) {
      TqbInt64 ref{};
      QBTblPrevRecord(Table->Info, t, ref, ref, buffer.data());
    });
  };
  const auto add = [&] {
    Table->InTransaction([&](const TqbTransInfo* t) {
      TqbInt64 ref;
      QBTblAddRecord(Table->Info, t, ref, buffer.data());
    });
  };
  // Adding the flag byte to 0x7FFFFFFF wraps the slot length to INT32_MIN. The counts at
  // 0x7FFFFFFF would pass the limit after one more add or delete, and a RecordCount of 0 would go
  // below 0 on a delete.
  const Case cases[] = {
      {"record length at the limit, slot length wrapped",
       {{QB_FH_RecordLength, 0x7FFFFFFF}, {QB_FH_SlotLength, INT32_MIN}, {QB_FH_RecordsPerBlock, 0}},
       read},
      {"the same, walked", {{QB_FH_RecordLength, 0x7FFFFFFF}, {QB_FH_SlotLength, INT32_MIN}}, walk},
      {"the same, added to", {{QB_FH_RecordLength, 0x7FFFFFFF}, {QB_FH_SlotLength, INT32_MIN}}, add},
      {"record count at the limit", {{QB_FH_RecordCount, 0x7FFFFFFF}}, [&] { Add(1); }},
      {"deleted count at the limit", {{QB_FH_DeletedRecordCount, 0x7FFFFFFF}},
       [&] { Delete(refs[1]); }},
      {"record count 0 with live records", {{QB_FH_RecordCount, 0}}, [&] { Delete(refs[1]); }},
  };
  // The sound file is read once while it is closed. Each case restores it byte for byte before
  // patching, so only that case's patches apply.
  const std::vector<uint8_t> sound = [&] {
    std::ifstream in(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::ofstream out(Path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(sound.data()), static_cast<std::streamsize>(sound.size()));
    }
    for (const Patch& p : c.patches) PatchInt32(Path, kBlockSize, 0, p.offset, p.value);
    Reopen();
    const std::vector<uint8_t> before = Block(0);
    EXPECT_EQ(ErrorCodeOf(c.body), 32);
    // The refusal must come before anything is written to block 0.
    EXPECT_EQ(Block(0), before) << "the header is left as it was";
    Table.reset();
  }
  {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(sound.data()), static_cast<std::streamsize>(sound.size()));
  }
  Reopen();
  // With the sound bytes back, the file reads as it did before the cases.
  EXPECT_EQ(Read(refs[2]), Record(2));
}

}  // namespace
