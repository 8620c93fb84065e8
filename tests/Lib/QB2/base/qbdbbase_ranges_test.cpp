// Which table a result code's text comes from. This program's tables replace
// the three built-in ones before any table loads, each holding a text at the
// edges of every range and saying whose it is.
#include <gtest/gtest.h>

#include <string>

#include "base/qbdbbase.h"
#include "base/qbresource.h"
#include "qbsrmgr_fixture.h"

namespace {

constexpr uint32_t kIds[] = {0xFF, 0x100, 0x1FF, 0x200, 0x2201, 0x2728, 0xD4FF, 0xD500, 0xD5FF, 0xD600};

// Every id says which table it is in; 0x2201 holds a text longer than 127
// characters in the result-code table.
std::vector<uint8_t> TableSaying(const std::u16string& owner) {
  std::vector<std::pair<uint32_t, std::u16string>> entries;
  for (uint32_t id : kIds)
    entries.push_back({id, owner == u"result" && id == 0x2201 ? std::u16string(200, u'x') : owner});
  return BuildStr0(entries);
}

const bool kRegistered = [] {
  QBRegisterResource("QB_DATASET_ERROR_STRINGS", TableSaying(u"dataset"));
  QBRegisterResource("QB_GENERAL_STRINGS", TableSaying(u"general"));
  QBRegisterResource("QB_BDE_ERROR_STRINGS", TableSaying(u"result"));
  return true;
}();

TEST(ResultCodeTextSource, RangeBoundsChooseTheTable) {
  ASSERT_TRUE(kRegistered);
  const struct {
    TqbResultCode code;
    const char* table;
  } cases[] = {
      {0xFF, "result"},     {0x100, "general"},   {0x1FF, "general"}, {0x200, "result"},
      {0x2728, "result"},   {0xD4FF, "result"},   {0xD500, "dataset"}, {0xD5FF, "dataset"},
      {0xD600, "result"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResultCodeText(c.code), c.table) << std::hex << c.code;
}

TEST(ResultCodeTextSource, LongTextsAreCutTo127Bytes) {
  ASSERT_TRUE(kRegistered);
  EXPECT_EQ(ResultCodeText(0x2201), std::string(127, 'x'));
}

}  // namespace
