// The dictionary's tagged stream: byte-exact form, round trips, and damaged
// streams that must be refused without reading past the buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "storage/qblldict.h"
#include "base/qbllexcp.h"
#include "storage/qbtbstrm_tagged.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the action and returns the ErrorCode of the EqbException it raises, or -1 if it returns
// normally; any other exception type is not caught here, so gtest reports it as a failure.
int32_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EqbException& e) {
    return e.ErrorCode;
  }
  return -1;
}

// Byte-string builder for expected streams.
struct B {
  // The stream built so far, in the order the calls were chained.
  Bytes bytes;
  // Appends raw bytes. Each int is truncated to uint8_t, so -1 becomes 0xFF.
  B& u8(std::initializer_list<int> values) {
    for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  // Writes a short tagged string: tag 6, one length byte, then the characters. The length is a
  // single byte, so this only suits strings of up to 255 bytes.
  B& str(const std::string& s) {
    bytes.push_back(6);
    bytes.push_back(static_cast<uint8_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // Pads with zero bytes, for example the unused tail of a fixed-size value buffer.
  B& zeros(size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
  }
};

// Two files, two fields (one with a default value), a composite index whose
// first field names a helper, and a user-defined index.
TqbDataDictionary SmallDictionary() {
  TqbDataDictionary d(4096);
  d.SetBaseName("SMALL");
  // The file added here becomes file 1 and is the index file that BYNAME names below.
  d.AddFile("Idx", "IX", qbftIndex, 8192);
  d.AddField("ID", "", qbtInt32, 10, 0, true);
  TqbValidityCheck check;
  check.HasDefaultValue = true;
  // The default is laid out like the field's record value: a length byte of 2, then 'A' and 'B'.
  check.DefaultValue[0] = 2;
  check.DefaultValue[1] = 'A';
  check.DefaultValue[2] = 'B';
  d.AddField("NAME", "N", qbtShortString, 20, 0, false, &check);
  // The key is NAME first and then ID; helpers[i] belongs to fields[i], so only NAME gets a
  // helper.
  const int32_t fields[] = {1, 0};
  const std::string helpers[] = {"NumbersOnly", ""};
  d.AddIndex("BYNAME", "", 1, 2, fields, helpers, false, true, true);
  // A user-defined index with a 300-byte key in file 0. It is written with a field count of -1
  // (0xFF) because it names no fields.
  d.AddUserIndex("U", "", 0, 300, true, false, false);
  return d;
}

// Hand-built stream expected for SmallDictionary(). Counts include the built-in file 0 and index
// 0, but neither is written, so three indexes are followed by only two entries. Tags 8 and 9 are
// false and true; tags 2, 3 and 4 are 1-, 2- and 4-byte little-endian integers.
Bytes SmallDictionaryBytes() {
  B b;
  b.u8({8});                                                  // not encrypted
  b.u8({2, 2});                                               // two files, file 0 included
  // 0x00, 0x20 is 0x2000 = 8192 little-endian. The trailing 2, 1 is the file type.
  b.str("Idx").str("IX").u8({3, 0x00, 0x20}).u8({2, 1});      // 8192, index file
  b.u8({2, 2});                                               // two fields
  // Field values in order: units 10, decimals 0, offset 0, length 4, type 8. Then required is true
  // (9) and there is no validity check (8).
  b.str("ID").str("").u8({2, 10, 2, 0, 2, 0, 2, 4, 2, 8}).u8({9, 8});
  // NAME sits at offset 4, right after ID's 4 bytes, with length 21 = 20 units + 1 length byte.
  // The final 9 says that a validity check follows.
  b.str("NAME").str("N").u8({2, 20, 2, 0, 2, 4, 2, 21, 2, 46}).u8({8, 9});
  // Empty picture, then the has-min, has-max and has-default flags. Only the default carries a
  // value, and that value takes the field's full length.
  b.str("").u8({8, 8, 9}).u8({2, 'A', 'B'}).zeros(18);        // default value, 21 bytes
  // 4 for ID + 21 for NAME = 25.
  b.u8({2, 25});                                              // FieldsLength
  b.u8({2, 3});                                               // three indexes
  // File 1, key length 26 = 21 (NAME) + 4 (ID) + 1 null byte for the two key fields, and a field
  // count of 2.
  b.str("BYNAME").str("").u8({2, 1, 2, 26, 2, 2});
  // Each key field is its number followed by its helper name. Field 0 has an empty helper name,
  // and no string is written for it before the three index flags.
  b.u8({2, 1}).str("NumbersOnly").u8({2, 0}).u8({8, 9, 9});   // no helper on field 0
  // 3, 0x2C, 0x01 is 300. The flags 9, 8, 8 mirror AddUserIndex's true, false, false.
  b.str("U").str("").u8({2, 0, 3, 0x2C, 0x01, 2, 0xFF}).u8({9, 8, 8});
  return b.bytes;
}

// Serializes the dictionary into a fresh memory stream and returns every byte written.
Bytes Write(TqbDataDictionary& d) {
  TqbMemoryStream stream;
  d.WriteToStream(stream);
  return stream.Bytes();
}

TEST(DictionaryStream, WritesTheExactBytes) {
  TqbDataDictionary d = SmallDictionary();
  EXPECT_EQ(Write(d), SmallDictionaryBytes());
}

TEST(DictionaryStream, ReadsBackWhatWasWritten) {
  TqbMemoryStream stream(SmallDictionaryBytes());
  // Block size 8192 and a stale field show what reading replaces and what it keeps.
  TqbDataDictionary d(8192);
  d.AddField("STALE", "", qbtBoolean, 0, 0, false);
  d.ReadFromStream(stream);

  EXPECT_EQ(d.BlockSize(), 8192);  // file 0 is not in the stream: kept
  ASSERT_EQ(d.FileCount(), 2);
  EXPECT_EQ(d.FileExtension(1), "IX");
  EXPECT_EQ(d.FileBlockSize(1), 8192);
  // The stale field is gone: only the two fields from the stream remain.
  ASSERT_EQ(d.FieldCount(), 2);
  EXPECT_EQ(d.FieldName(1), "NAME");
  EXPECT_EQ(d.FieldDescription(1), "N");
  EXPECT_TRUE(d.FieldRequired(0));
  // Only NAME has a default value, so it is the only field listed.
  EXPECT_EQ(d.DefaultFields(), std::vector<int32_t>{1});
  ASSERT_EQ(d.IndexCount(), 3);
  EXPECT_EQ(d.IndexKeyLength(1), 26);
  EXPECT_EQ(d.Index(1).HelperNames[0], "NumbersOnly");
  EXPECT_EQ(d.Index(1).HelperNames[1], "");
  EXPECT_TRUE(d.IndexCaseInsensitive(1));
  EXPECT_TRUE(d.IndexIsUserDefined(2));
  EXPECT_EQ(d.IndexKeyLength(2), 300);
  EXPECT_FALSE(d.IndexAscend(2));

  // Defaults read from a stream fill null fields only.
  std::vector<uint8_t> record(d.RecordLength());
  // InitRecord marks every field null, so the next call fills NAME with its default.
  d.InitRecord(record.data());
  d.SetDefaultFieldValues(record.data());
  EXPECT_FALSE(d.IsRecordFieldNull(1, record.data()));
  // NAME starts at offset 4: the length byte 2 and "AB" were copied from the default.
  EXPECT_EQ(std::memcmp(record.data() + 4, "\x02" "AB", 3), 0);
  const uint8_t mine[21] = {1, 'Z'};
  // NAME is now non-null with the value "Z". The second SetDefaultFieldValues must leave it alone,
  // so byte 5 stays 'Z' instead of 'A'.
  d.SetRecordField(1, record.data(), mine);
  d.SetDefaultFieldValues(record.data());
  EXPECT_EQ(record[5], 'Z');

  // Writing again after a read gives back the same bytes, so reading keeps everything the stream
  // carries.
  EXPECT_EQ(Write(d), SmallDictionaryBytes());
}

TEST(DictionaryStream, EveryFieldTypeAndCheckRoundTrips) {
  TqbDataDictionary d(65536);
  d.SetIsEncrypted(true);
  d.AddFile("BLOBs", "BLB", qbftBLOB, 4096);
  // Type numbers 26 to 44 are left out; the other test file shows AddField refusing 26 and 44 with
  // code 325.
  const int types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                       18, 19, 20, 21, 22, 23, 24, 25, 45, 46, 47, 48, 49, 50};
  int i = 0;
  // Each field asks for 40 units and 2 decimals; AddField reshapes these per type, and the round
  // trip must carry the reshaped values.
  for (int type : types) d.AddField("F" + std::to_string(i++), "", type, 40, 2, true);
  // These are field numbers: types[8] is 8 and types[27] is 46.
  const int32_t keyFields[] = {8, 27};  // Int32 and ShortString
  d.AddIndex("K", "desc", 0, 2, keyFields, nullptr, true, false, false);
  Bytes first = Write(d);
  TqbMemoryStream stream(first);
  TqbDataDictionary back(65536);
  back.ReadFromStream(stream);
  // The BLOB file is the first file after built-in file 0.
  EXPECT_EQ(back.BLOBFileNumber(), 1);
  EXPECT_TRUE(back.IsEncrypted());
  EXPECT_EQ(Write(back), first);
}

TEST(DictionaryStream, LongStringTagIsAccepted) {
  Bytes bytes = SmallDictionaryBytes();
  // Replace the first field's name (6, 2, 'I', 'D') with its tag-12 form.
  const uint8_t shortForm[] = {6, 2, 'I', 'D'};
  // std::search finds the first match. "IX" differs in its last byte, so the first match is the
  // field name "ID".
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(shortForm), std::end(shortForm));
  ASSERT_NE(at, bytes.end());
  // Tag 12 carries a four-byte little-endian length (2, 0, 0, 0) instead of one byte.
  const Bytes longForm = {12, 2, 0, 0, 0, 'I', 'D'};
  // erase returns the position of the removed bytes, so the long form is inserted exactly where
  // the short form was.
  at = bytes.erase(at, at + 4);
  bytes.insert(at, longForm.begin(), longForm.end());
  TqbMemoryStream stream(bytes);
  TqbDataDictionary d;
  d.ReadFromStream(stream);
  EXPECT_EQ(d.FieldName(0), "ID");
}

// Minimum, maximum and picture are never set by AddField; only a stream
// brings them, and writing gives back the same bytes.
TEST(DictionaryStream, FullValidityChecksRoundTrip) {
  B b;
  // Encrypted (9), one file and one field. QTY has units 5, decimals 0, offset 0, length 2 and
  // type 7, is required (9), and has a check (9).
  b.u8({9, 2, 1, 2, 1}).str("QTY").str("").u8({2, 5, 2, 0, 2, 0, 2, 2, 2, 7, 9, 9});
  // Picture "##9", has-min and has-max true, has-default false. Each value is two bytes, the
  // field's length: 1 and 0x03E7 = 999.
  b.str("##9").u8({9, 9, 8}).u8({1, 0}).u8({0xE7, 0x03});  // min 1, max 999
  // FieldsLength 2, and an index count of 1 that covers only the unwritten index 0.
  b.u8({2, 2, 2, 1});
  TqbMemoryStream stream(b.bytes);
  TqbDataDictionary d;
  d.ReadFromStream(stream);
  const TqbValidityCheck* check = d.FieldValidityCheck(0);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->Picture, "##9");
  EXPECT_TRUE(check->HasMinValue);
  EXPECT_TRUE(check->HasMaxValue);
  EXPECT_FALSE(check->HasDefaultValue);
  EXPECT_EQ(check->MaxValue[0], 0xE7);
  // Min and max are kept, but without a default the field is not counted among the default fields.
  EXPECT_EQ(d.DefaultFieldCount(), 0);
  EXPECT_TRUE(d.IsEncrypted());
  EXPECT_EQ(Write(d), b.bytes);
}

// One damaged stream per fault, each refused with a clear code.
TEST(DictionaryStream, DamagedStreamsAreRefused) {
  struct Case {
    const char* what;
    std::function<Bytes()> make;
    int32_t code;
  };
  // Each case is a stream that stops right after the fault, so the expected code pins which check
  // rejected it.
  const Case cases[] = {
      {"empty", [] { return Bytes{}; }, 338},
      {"unknown tag", [] { return B().u8({17}).bytes; }, 338},
      {"file count 0", [] { return B().u8({8, 2, 0}).bytes; }, 338},
      {"file count 300", [] { return B().u8({8, 3, 0x2C, 1}).bytes; }, 338},
      {"field count 70000", [] { return B().u8({8, 2, 1, 4, 0x70, 0x11, 1, 0}).bytes; }, 338},
      {"fields longer than any record",
       [] {
         // The lengths and offsets use 3, 0xF0, 0x7F = 0x7FF0 = 32752. The second field's offset
         // of 32752 follows the first with no gap.
         B b;
         b.u8({8, 2, 1, 2, 2});
         // Two byte arrays of 32752 bytes: 65504 in all.
         b.str("A").str("").u8({3, 0xF0, 0x7F, 2, 0, 2, 0, 3, 0xF0, 0x7F, 2, 45, 8, 8});
         b.str("B").str("").u8({3, 0xF0, 0x7F, 2, 0, 3, 0xF0, 0x7F, 3, 0xF0, 0x7F, 2, 45, 8, 8});
         return b.bytes;
       }, 338},
      {"negative field count", [] { return B().u8({8, 2, 1, 2, 0xFF}).bytes; }, 338},
      {"string past the end", [] { return B().u8({8, 2, 2, 6, 200, 'x'}).bytes; }, 338},
      {"long string past the end", [] { return B().u8({8, 2, 2, 12, 0xFF, 0xFF, 0xFF, 0x7F}).bytes; }, 338},
      {"integer cut short", [] { return B().u8({8, 4, 1, 0}).bytes; }, 338},
      {"file type 7", [] { return B().u8({8, 2, 2}).str("").str("IX").u8({3, 0, 16, 2, 7}).bytes; }, 338},
      {"second data file", [] { return B().u8({8, 2, 2}).str("").str("IX").u8({3, 0, 16, 2, 0}).bytes; }, 336},
      {"bad block size", [] { return B().u8({8, 2, 2}).str("").str("IX").u8({3, 0, 17, 2, 1}).bytes; }, 339},
      {"reserved field type",
       [] { return B().u8({8, 2, 1, 2, 1}).str("A").str("").u8({2, 0, 2, 0, 2, 0, 2, 8, 2, 30, 8, 8}).bytes; }, 325},
      {"field type 99",
       [] { return B().u8({8, 2, 1, 2, 1}).str("A").str("").u8({2, 0, 2, 0, 2, 0, 2, 8, 2, 99, 8, 8}).bytes; }, 338},
      {"length that is not the type's",
       [] { return B().u8({8, 2, 1, 2, 1}).str("A").str("").u8({2, 10, 2, 0, 2, 0, 2, 9, 2, 8, 8, 8}).bytes; }, 338},
      {"offset with a gap",
       [] { return B().u8({8, 2, 1, 2, 1}).str("A").str("").u8({2, 10, 2, 0, 2, 3, 2, 4, 2, 8, 8, 8}).bytes; }, 338},
      {"duplicate field name",
       [] {
         B b;
         b.u8({8, 2, 1, 2, 2});
         b.str("A").str("").u8({2, 10, 2, 0, 2, 0, 2, 4, 2, 8, 8, 8});
         b.str("a").str("").u8({2, 10, 2, 0, 2, 4, 2, 4, 2, 8, 8, 8});
         return b.bytes;
       }, 341},
      {"validity values past 256 bytes",
       [] {
         return B().u8({8, 2, 1, 2, 1}).str("A").str("")
             .u8({3, 0x2C, 1, 2, 0, 2, 0, 3, 0x2D, 1, 2, 48, 8, 9}).str("").u8({9, 8, 8}).zeros(301).bytes;
       }, 338},
      {"FieldsLength that is not the sum",
       [] { return B().u8({8, 2, 1, 2, 1}).str("A").str("").u8({2, 10, 2, 0, 2, 0, 2, 4, 2, 8, 8, 8, 2, 5, 2, 1}).bytes; }, 338},
      {"index count 0",
       [] { return B().u8({8, 2, 1, 2, 1}).str("A").str("").u8({2, 10, 2, 0, 2, 0, 2, 4, 2, 8, 8, 8, 2, 4, 2, 0}).bytes; }, 338},
      {"index count 300",
       [] { return B().u8({8, 2, 1, 2, 1}).str("A").str("").u8({2, 10, 2, 0, 2, 0, 2, 4, 2, 8, 8, 8, 2, 4, 3, 0x2C, 1}).bytes; }, 338},
      {"index with 17 fields",
       [] {
         B b;
         b.u8({8, 2, 1, 2, 1}).str("A").str("").u8({2, 10, 2, 0, 2, 0, 2, 4, 2, 8, 8, 8, 2, 4, 2, 2});
         b.str("K").str("").u8({2, 0, 2, 7, 2, 17});
         return b.bytes;
       }, 338},
      {"index on a missing field",
       [] {
         B b;
         b.u8({8, 2, 1, 2, 1}).str("A").str("").u8({2, 10, 2, 0, 2, 0, 2, 4, 2, 8, 8, 8, 2, 4, 2, 2});
         b.str("K").str("").u8({2, 0, 2, 5, 2, 1, 2, 3, 8, 9, 8});
         return b.bytes;
       }, 324},
      {"index in a missing file",
       [] {
         B b;
         b.u8({8, 2, 1, 2, 1}).str("A").str("").u8({2, 10, 2, 0, 2, 0, 2, 4, 2, 8, 8, 8, 2, 4, 2, 2});
         b.str("K").str("").u8({2, 4, 2, 5, 2, 1, 2, 0, 8, 9, 8});
         return b.bytes;
       }, 332},
      {"key length that is not the fields'",
       [] {
         B b;
         b.u8({8, 2, 1, 2, 1}).str("A").str("").u8({2, 10, 2, 0, 2, 0, 2, 4, 2, 8, 8, 8, 2, 4, 2, 2});
         b.str("K").str("").u8({2, 0, 2, 9, 2, 1, 2, 0, 8, 9, 8});
         return b.bytes;
       }, 338},
      {"user key length 5000",
       [] {
         B b;
         b.u8({8, 2, 1, 2, 1}).str("A").str("").u8({2, 10, 2, 0, 2, 0, 2, 4, 2, 8, 8, 8, 2, 4, 2, 2});
         b.str("U").str("").u8({2, 0, 3, 0x88, 0x13, 2, 0xFF, 8, 9, 8});
         return b.bytes;
       }, 338},
  };
  // Each case gets its own stream and its own fresh dictionary, so one failure cannot affect the
  // next.
  for (const auto& c : cases) {
    TqbMemoryStream stream(c.make());
    TqbDataDictionary d;
    EXPECT_EQ(CodeOf([&] { d.ReadFromStream(stream); }), c.code) << c.what;
  }
  // The message says what is wrong and where.
  TqbMemoryStream stream(B().u8({8, 2, 1, 17}).bytes);
  TqbDataDictionary d;
  d.SetBaseName("ORDERS");
  try {
    d.ReadFromStream(stream);
    FAIL();
  } catch (const EqbException& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("ORDERS"), std::string::npos) << message;
    EXPECT_NE(message.find("tag 17"), std::string::npos) << message;
  }
}

// Every proper prefix of a valid stream, from zero bytes up to one short of the end, must be
// refused with the same code. The full stream is not tried here.
TEST(DictionaryStream, EveryTruncationIsRefused) {
  const Bytes full = SmallDictionaryBytes();
  for (size_t n = 0; n < full.size(); ++n) {
    TqbMemoryStream stream(Bytes(full.begin(), full.begin() + n));
    TqbDataDictionary d;
    EXPECT_EQ(CodeOf([&] { d.ReadFromStream(stream); }), 338) << n;
  }
}

// Random damage to a valid stream: the reader either accepts it or raises an
// engine error; it never crashes, reads outside the buffer (AddressSanitizer
// watches) or raises anything else.
TEST(DictionaryStream, RandomDamageNeverEscapes) {
  TqbDataDictionary source = SmallDictionary();
  // A BLOB field and a wide-string field add field types that the small dictionary lacks, so more
  // reader paths are exercised.
  source.AddField("BLOBBY", "", qbtBLOBMemo, 0, 0, false);
  source.AddField("W", "", qbtWideString, 30, 0, false);
  const Bytes full = Write(source);
  // A fixed seed makes the 4000 damaged streams the same on every run.
  std::mt19937 random(20261216);
  int accepted = 0;
  for (int iteration = 0; iteration < 4000; ++iteration) {
    Bytes bytes = full;
    // One to four edits per stream: overwrite a byte, flip one bit, delete a byte, or insert a
    // random byte.
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0: bytes[at] = static_cast<uint8_t>(random()); break;
        case 1: bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
        case 2: bytes.erase(bytes.begin() + static_cast<long>(at)); break;
        case 3: bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<uint8_t>(random())); break;
      }
      // Keeps at least one byte, so random() % bytes.size() never divides by zero.
      if (bytes.empty()) bytes.push_back(0);
    }
    TqbMemoryStream stream(bytes);
    TqbDataDictionary d;
    try {
      d.ReadFromStream(stream);
      ++accepted;
      // Whatever was accepted describes records the dictionary can lay out.
      std::vector<uint8_t> record(d.RecordLength());
      d.InitRecord(record.data());
    } catch (const EqbException&) {
    }
  }
  // At least one damaged stream must be refused; otherwise the reader would be accepting
  // everything.
  EXPECT_LT(accepted, 4000);
}

// Each value is written with the narrowest signed little-endian width that holds it. 128 needs tag
// 3 because the single byte 0x80 reads back as -128.
TEST(TaggedValues, IntegersTakeTheSmallestWidth) {
  struct Case {
    int32_t value;
    Bytes bytes;
  };
  const Case cases[] = {
      {0, {2, 0}},
      {127, {2, 0x7F}},
      {-128, {2, 0x80}},
      {128, {3, 0x80, 0}},
      {-32768, {3, 0x00, 0x80}},
      {32767, {3, 0xFF, 0x7F}},
      {32768, {4, 0x00, 0x80, 0, 0}},
      {-2147483647 - 1, {4, 0, 0, 0, 0x80}},
  };
  for (const auto& c : cases) {
    TqbMemoryStream stream;
    TqbTaggedWriter(stream).WriteInteger(c.value);
    EXPECT_EQ(stream.Bytes(), c.bytes) << c.value;
    // Rewinds so the reader decodes exactly the bytes just written.
    stream.Seek(0);
    EXPECT_EQ(TqbTaggedReader(stream, "t").ReadInteger(), c.value);
  }
}

}  // namespace
