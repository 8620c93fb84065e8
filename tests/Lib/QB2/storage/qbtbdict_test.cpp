// The dictionary stored in file 0: the stream block chain, rewriting it in
// place, reading it back, and chains that are damaged.
#include "storage/qbtbdict.h"

#include <memory>
#include <string>

#include "storage/qbtbstrm.h"
#include "engine_error.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

class StoredDictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteAll(Path, MakeTableImage(1));
    Table = std::make_unique<OpenTable>(Manager, Path);
    Table->Register();
  }

  // A dictionary whose stream takes about `bytes` bytes (one long field
  // description per 60 bytes).
  static TqbServerDataDict Dictionary(int fields) {
    TqbServerDataDict d(4096);
    d.SetBaseName("STORED");
    for (int i = 0; i < fields; ++i)
      d.AddField("FIELD" + std::to_string(i), std::string(50, 'd'), qbtInt32, 0, 0, false);
    return d;
  }
  int32_t Header(int offset) {
    Trans t;
    TqbReleaseMethod release;
    uint8_t* header = QBBMGetBlock(Table->Info, &t.Info, 0, false, release);
    const int32_t value = QBGetInt32(header, offset);
    release.Release(header);
    return value;
  }
  int32_t BlockField(int32_t block, int offset) {
    Trans t;
    TqbReleaseMethod release;
    uint8_t* b = QBBMGetBlock(Table->Info, &t.Info, block, false, release);
    const int32_t value = QBGetInt32(b, offset);
    release.Release(b);
    return value;
  }
  // Stores `d` and gives the header its record layout, as a table created
  // for it has.
  void Write(TqbServerDataDict& d) {
    Trans t;
    d.WriteToFile(Table->Info, &t.Info);
    TqbReleaseMethod release;
    uint8_t* header = QBBMGetBlock(Table->Info, &t.Info, 0, true, release);
    QBSetInt32(header, QB_FH_RecordLength, d.RecordLength());
    QBSetInt32(header, QB_FH_SlotLength, d.RecordLength() + 1);
    QBSetInt32(header, QB_FH_RecordsPerBlock, (4096 - 32) / (d.RecordLength() + 1));
    QBSetInt32(header, QB_FH_FieldCount, d.FieldCount());
    release.Release(header);
    Manager.CommitTransaction(&t.T);
  }
  // Changes one field of a block on disk, then opens the file afresh.
  void Patch(int32_t block, int offset, int32_t value) {
    Table.reset();
    std::vector<uint8_t> image = ReadAll(Path);
    QBSetInt32(image.data() + static_cast<size_t>(block) * 4096, offset, value);
    WriteAll(Path, image);
    Table = std::make_unique<OpenTable>(Manager, Path);
    Table->Register();
  }

  TempFolder Folder;
  TqbBufferManager Manager{Folder.Path(), 1};
  std::string Path = Folder.File("T.QB2");
  std::unique_ptr<OpenTable> Table;
};

TEST_F(StoredDictionaryTest, WrittenChainAndReadBack) {
  TqbServerDataDict d = Dictionary(100);  // about 7.5 KB of stream: two blocks
  Write(d);
  const int32_t first = Header(QB_FH_DictionaryBlock);
  ASSERT_EQ(first, 1);
  EXPECT_EQ(BlockField(1, QB_BH_Signature), static_cast<int32_t>(QB_SIG_STREAM));
  EXPECT_EQ(BlockField(1, QB_SB_StreamType), 0x54434944);
  EXPECT_EQ(BlockField(1, QB_SB_NextStreamBlock), 2);
  EXPECT_EQ(BlockField(1, QB_BH_NextBlock), 2);
  EXPECT_EQ(BlockField(1, QB_BH_LSN), 1) << "stamped by the commit";
  EXPECT_EQ(BlockField(2, QB_SB_NextStreamBlock), -1);
  EXPECT_EQ(BlockField(2, QB_SB_StreamSize), 0);
  EXPECT_EQ(BlockField(2, QB_SB_FirstBlock), 1);
  TqbMemoryStream expected;
  Dictionary(100).WriteToStream(expected);
  EXPECT_EQ(BlockField(1, QB_SB_StreamSize), static_cast<int32_t>(expected.Size()));
  // The last block is zero past the stream's end.
  EXPECT_EQ(BlockField(2, 4092), 0);

  TqbServerDataDict back(4096);
  back.SetBaseName("STORED");
  Trans t;
  back.ReadFromFile(Table->Info, &t.Info);
  EXPECT_TRUE(back.IsLocked());
  EXPECT_EQ(back.FieldCount(), 100);
  EXPECT_EQ(back.FieldDescription(99), std::string(50, 'd'));
  EXPECT_EQ(ErrorCodeOf([&] { back.AddField("MORE", "", qbtInt32, 0, 0, false); }), 328);
}

TEST_F(StoredDictionaryTest, RewritingFreesTheBlocksNoLongerNeeded) {
  TqbServerDataDict big = Dictionary(140);  // three blocks
  Write(big);
  ASSERT_EQ(BlockField(2, QB_SB_NextStreamBlock), 3);
  TqbServerDataDict small = Dictionary(2);
  Write(small);
  EXPECT_EQ(Header(QB_FH_DictionaryBlock), 1) << "the first block stays";
  EXPECT_EQ(Header(QB_FH_FreeBlockCount), 2);
  EXPECT_EQ(Header(QB_FH_UsedBlocks), 4);
  EXPECT_EQ(BlockField(1, QB_SB_NextStreamBlock), -1);
  EXPECT_EQ(BlockField(1, QB_BH_NextBlock), -1);
  // Rewriting again frees nothing more and nothing twice.
  Write(small);
  EXPECT_EQ(Header(QB_FH_FreeBlockCount), 2);
  // A bigger one takes the freed blocks back before growing the file.
  Write(big);
  EXPECT_EQ(Header(QB_FH_FreeBlockCount), 0);
  EXPECT_EQ(Header(QB_FH_UsedBlocks), 4);
  TqbServerDataDict back(4096);
  Trans t;
  back.ReadFromFile(Table->Info, &t.Info);
  EXPECT_EQ(back.FieldCount(), 140);
}

TEST_F(StoredDictionaryTest, MissingOrMismatchedDictionary) {
  TqbServerDataDict d(4096);
  Trans t;
  std::string message;
  try {
    d.ReadFromFile(Table->Info, &t.Info);
  } catch (const EqbException& e) {
    EXPECT_EQ(e.ErrorCode, 329);
    message = e.what();
  }
  EXPECT_NE(message.find("T.QB2"), std::string::npos) << message;

  TqbServerDataDict wide(8192);
  wide.AddField("A", "", qbtInt32, 0, 0, false);
  EXPECT_EQ(ErrorCodeOf([&] { wide.WriteToFile(Table->Info, &t.Info); }), 327);
  TqbServerDataDict empty(4096);
  EXPECT_EQ(ErrorCodeOf([&] { empty.WriteToFile(Table->Info, &t.Info); }), 323);
  Manager.RollbackTransaction(&t.T);
}

// Damage to the chain on disk is refused with the stream block code, when
// reading and when rewriting (which walks the whole chain to free it).
TEST_F(StoredDictionaryTest, DamagedChainsAreRefused) {
  constexpr int32_t kReads = -1;  // no error expected
  struct Case {
    const char* what;
    int32_t block, offset, value, readCode, rewriteCode;
  };
  const Case cases[] = {
      {"chain runs back to its start", 2, QB_SB_NextStreamBlock, 1, 64, 64},
      {"block points at itself", 2, QB_SB_NextStreamBlock, 2, 64, 64},
      // The reader stops once it has the stream's bytes; freeing goes on.
      {"last block points back", 3, QB_SB_NextStreamBlock, 2, kReads, 64},
      {"last block points at the first", 3, QB_SB_NextStreamBlock, 1, kReads, 64},
      {"chain ends early", 2, QB_SB_NextStreamBlock, -1, 64, kReads},
      {"chain leaves the file", 2, QB_SB_NextStreamBlock, 99, 33, 33},
      {"block of another stream", 2, QB_SB_FirstBlock, 7, 64, 64},
      {"not a stream block", 2, QB_BH_Signature, static_cast<int32_t>(QB_SIG_DATA), 64, 64},
      {"size beyond the file", 1, QB_SB_StreamSize, 1 << 30, 64, kReads},
      {"negative size", 1, QB_SB_StreamSize, -5, 64, kReads},
      {"header names block 0", 0, QB_FH_DictionaryBlock, 0, 329, kReads},
      {"header names a missing block", 0, QB_FH_DictionaryBlock, 12, 33, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Table.reset();
    WriteAll(Path, MakeTableImage(1));
    Table = std::make_unique<OpenTable>(Manager, Path);
    Table->Register();
    TqbServerDataDict big = Dictionary(140);
    Write(big);
    Patch(c.block, c.offset, c.value);
    TqbServerDataDict back(4096);
    Trans t;
    EXPECT_EQ(ErrorCodeOf([&] { back.ReadFromFile(Table->Info, &t.Info); }), c.readCode);
    Trans w;
    TqbServerDataDict small = Dictionary(1);
    EXPECT_EQ(ErrorCodeOf([&] { small.WriteToFile(Table->Info, &w.Info); }), c.rewriteCode);
    Manager.RollbackTransaction(&w.T);
  }
}

// Record buffers are sized by the dictionary, slots by the header: a file
// whose header disagrees with its dictionary is refused when it is read.
TEST_F(StoredDictionaryTest, HeaderThatDisagreesWithTheDictionaryIsRefused) {
  struct Case {
    const char* what;
    int offset;
    int32_t value;
    int32_t code;
  };
  TqbServerDataDict d = Dictionary(3);  // RecordLength 12 + 1 null byte
  const int32_t length = d.RecordLength();
  const Case cases[] = {
      {"as written", QB_FH_FieldCount, 3, -1},
      {"longer records", QB_FH_RecordLength, length + 187, 32},
      {"shorter records", QB_FH_RecordLength, length - 1, 32},
      {"record length at the limit", QB_FH_RecordLength, 0x7FFFFFFF, 32},
      {"more fields", QB_FH_FieldCount, 4, 32},
      {"no fields", QB_FH_FieldCount, 0, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(d);
    Patch(0, c.offset, c.value);
    TqbServerDataDict back(4096);
    Trans t;
    std::string message;
    EXPECT_EQ(engine_test::ErrorCodeOf([&] { back.ReadFromFile(Table->Info, &t.Info); }, &message),
              c.code);
    if (c.code == 32) {
      EXPECT_NE(message.find("T.QB2"), std::string::npos) << message;
    }
    Manager.RollbackTransaction(&t.T);
    Patch(0, QB_FH_RecordLength, length);
  }
}

TEST_F(StoredDictionaryTest, DamagedStreamInsideTheChain) {
  TqbServerDataDict d = Dictionary(3);
  Write(d);
  Patch(1, QB_SB_Data, 0x11);  // first value's tag
  TqbServerDataDict back(4096);
  Trans t;
  std::string message;
  EXPECT_EQ(engine_test::ErrorCodeOf([&] { back.ReadFromFile(Table->Info, &t.Info); }, &message), 338);
  // The table is named, though the caller has not named it yet.
  EXPECT_NE(message.find("T data dictionary"), std::string::npos) << message;
}

// Field shapes a table written elsewhere may have: every units value from
// 0, short strings longer than a length byte counts. They are stored and
// read back as they are.
TEST_F(StoredDictionaryTest, EveryUnitsValueFromZeroReadsBack) {
  TqbServerDataDict d(4096);
  d.SetBaseName("STORED");
  d.AddField("Bytes0", "", qbtByteArray, 0, 0, false);
  d.AddField("Short0", "", qbtShortString, 0, 0, false);
  d.AddField("Ansi0", "", qbtShortAnsiStr, 0, 0, false);
  d.AddField("Null0", "", qbtNullString, 0, 0, false);
  d.AddField("Wide0", "", qbtWideString, 0, 0, false);
  d.AddField("Short300", "", qbtShortString, 300, 0, false);
  d.AddField("Ansi256", "", qbtShortAnsiStr, 256, 0, false);
  const int32_t fields[] = {5, 1};
  d.AddIndex("ByLong", "", 0, 2, fields, nullptr, false, true, true);
  Write(d);
  TqbServerDataDict back(4096);
  Trans t;
  back.ReadFromFile(Table->Info, &t.Info);
  ASSERT_EQ(back.FieldCount(), 7);
  const int32_t lengths[] = {0, 1, 1, 1, 2, 301, 257};
  for (int32_t f = 0; f < 7; ++f) {
    SCOPED_TRACE(back.FieldName(f));
    EXPECT_EQ(back.FieldLength(f), lengths[f]);
    EXPECT_EQ(back.FieldUnits(f), d.FieldUnits(f));
  }
  EXPECT_EQ(back.RecordLength(), d.RecordLength());
  EXPECT_EQ(back.IndexKeyLength(1), 301 + 1 + 1);
}

}  // namespace
