// Helper look-ups and locale comparisons from several threads while the
// registry and the collation locale change underneath them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "storage/qblldict_collate.h"
#include "storage/qblldict_compare.h"
#include "base/qbllexcp.h"
#include "storage/qbsrixhl.h"

namespace {

class ExtraHelper : public TqbSrIndexHelper {
 public:
  using TqbSrIndexHelper::TqbSrIndexHelper;
};

TEST(IndexHelperThreads, LookupsAndComparisonsRunBesideChanges) {
  std::atomic<bool> stop{false};
  std::atomic<int> wrongResults{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&] {
      // a and b differ only in case, while a and c differ in the last letter.
      uint8_t a[6] = {3, 'a', 'b', 'c'}, b[6] = {3, 'A', 'B', 'C'}, c[6] = {3, 'a', 'b', 'd'};
      while (!stop.load()) {
        if (QBFindIndexHelper("NumbersOnly", qbtShortString).Name() != "NumbersOnly") ++wrongResults;
        // With the flag true, abc and ABC must compare equal whatever the locale is set to at that
        // moment.
        if (QBCompareFieldValues(a, b, qbtShortAnsiStr, true, 6) != 0) ++wrongResults;
        if (QBCompareFieldValues(a, c, qbtShortAnsiStr, false, 6) != -1) ++wrongResults;
        try {
          // The helper may be registered or not at any moment, so success and 344 are both
          // accepted; any other code counts as a wrong result.
          QBFindIndexHelper("Extra", qbtInt32);  // present or not, never torn
        } catch (const EqbException& e) {
          if (e.ErrorCode != 344) ++wrongResults;
        }
      }
    });
  }
  // Meanwhile the main thread registers and unregisters the helper 200 times, switching the
  // collation locale between two locales on each round.
  for (int round = 0; round < 200; ++round) {
    QBRegisterIndexHelper<ExtraHelper>("Extra", QBDefaultHelperTypes());
    QBSetCollationLocale(round % 2 ? "de_DE" : "en_US");
    QBUnregisterIndexHelpers<ExtraHelper>();
  }
  stop = true;
  for (auto& t : workers) t.join();
  EXPECT_EQ(wrongResults.load(), 0);
  QBSetCollationLocale("");
}

}  // namespace
