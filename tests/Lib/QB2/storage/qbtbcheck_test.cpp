// The consistency check on files holding index trees: a sound file passes,
// and each kind of planted damage is reported at its place.
#include <functional>

#include "qbtbindx_fixture.h"

using namespace index_test;

namespace {

// A negative block matches a problem at any block; otherwise both the block and the text must
// match.
bool Reports(const std::vector<TqbCheckProblem>& problems, int32_t block, const std::string& text) {
  for (const TqbCheckProblem& p : problems)
    if ((block < 0 || p.Block == block) && p.Text.find(text) != std::string::npos) return true;
  return false;
}

// Joins the formatted problems, one per line, for failure messages.
std::string All(const std::vector<TqbCheckProblem>& problems) {
  std::string out;
  for (const TqbCheckProblem& p : problems) out += QBFormatCheckProblem(p) + "\n";
  return out;
}

// A file with index 0 and two trees of a few levels, committed.
struct Built {
  IndexFile F;
  TqbIndexData Refs, Keys, Dups;
  // Index 0 holds references only, index 1 has 800-byte keys, and index 2 has 26-byte keys with
  // duplicates allowed.
  Built() {
    Refs = F.AddIndex(0, 8, false);
    Keys = F.AddIndex(1, 800, false);
    Dups = F.AddIndex(2, 26, true);
    for (uint32_t n = 0; n < 200; ++n) {
      // The references 4096 + 64n differ for each n, so none is refused as a duplicate.
      EXPECT_TRUE(QBTblInsertKey(Refs, Ref(4096 + 64 * uint64_t{n}), F.T(), nullptr));
      EXPECT_TRUE(F.Insert(Keys, n * 3, n + 1));
      // n % 7 gives only seven distinct keys over 200 inserts, so index 2 holds runs of
      // duplicates.
      EXPECT_TRUE(F.Insert(Dups, n % 7, n + 1));
    }
    // Every third key of index 1 is deleted (n = 0, 3, ..., 198, which is 67 keys), so the tree
    // has been through deletes as well as inserts.
    for (uint32_t n = 0; n < 200; n += 3) EXPECT_TRUE(F.Delete(Keys, n * 3, n + 1));
    // Committing here means the damage planted later is the only change on top of a sound file.
    F.CommitAndBegin();
  }
  // No dictionary is passed, so this check has no compare routine for key order; the out-of-order
  // case goes through F.Check instead.
  std::vector<TqbCheckProblem> CheckFile() { return QBTblCheckFile(F.Table->Info, F.T(), nullptr); }
  // The leftmost leaf of index 1 and its parent.
  std::pair<int32_t, int32_t> FirstLeaf() {
    std::vector<uint8_t> store;
    int32_t parent = -1, block = F.Root(1);
    // Descends through child 0 from the root. parent stays -1 when the root is itself a leaf.
    while (!F.PageCopy(block, store).IsLeaf()) {
      parent = block;
      block = F.PageCopy(block, store).Child(0);
    }
    return {block, parent};
  }
};

TEST(TableCheck, SoundFileHasNoProblems) {
  Built b;
  const auto problems = b.CheckFile();
  EXPECT_TRUE(problems.empty()) << All(problems);
  EXPECT_TRUE(b.F.Check(b.Keys).empty());
}

TEST(TableCheck, PlantedDamageIsReportedWithItsPlace) {
  struct Case {
    const char* What;
    // Plants the damage; returns the block the report must name (-1: any).
    std::function<int32_t(Built&)> Plant;
    const char* Expect;
  };
  const std::vector<Case> cases = {
      {"keys swapped in a leaf",
       [](Built& b) {
         const int32_t leaf = b.FirstLeaf().first;
         b.F.Patch(leaf, [](uint8_t* blk) {
           TqbIndexPage p(blk);
           // Key 0 is copied first because SetEntry(0, ...) overwrites it before it is written
           // into entry 1.
           std::vector<uint8_t> k0(p.Key(0), p.Key(0) + 800);
           const TqbInt64 r0 = p.Ref(0);
           p.SetEntry(0, p.Key(1), p.Ref(1));
           p.SetEntry(1, k0.data(), r0);
         });
         return leaf;
       },
       "out of order"},
      {"leaf below half full",
       [](Built& b) {
         const int32_t leaf = b.FirstLeaf().first;
         b.F.Patch(leaf, [](uint8_t* blk) { QBSetInt32(blk, QB_IP_KeyCount, 1); });
         return leaf;
       },
       "outside 2..5"},
      {"KeyCount of the slot",
       [](Built& b) {
         const int32_t ih = b.F.HeaderField(QB_FH_IndexHeaderBlock);
         // Slot fields are 4 bytes apart, so + 4 is index 1's KeyCount, and the + 8 in the next
         // case is index 2's PageCount.
         b.F.Patch(ih, [](uint8_t* blk) { QBSetInt32(blk, QB_IH_KeyCount + 4, 5); });
         return ih;
       },
       "KeyCount is 5"},
      {"PageCount of the slot",
       [](Built& b) {
         const int32_t ih = b.F.HeaderField(QB_FH_IndexHeaderBlock);
         b.F.Patch(ih, [](uint8_t* blk) { QBSetInt32(blk, QB_IH_PageCount + 8, 99); });
         return ih;
       },
       "PageCount is 99"},
      {"child outside the file",
       [](Built& b) {
         const int32_t parent = b.FirstLeaf().second;
         // 70000 is a block number past the end of this file.
         b.F.Patch(parent, [](uint8_t* blk) { QBSetInt32(blk, QB_IP_Child0, 70000); });
         return parent;
       },
       "outside the file"},
      {"page shared by two parents",
       [](Built& b) {
         const int32_t parent = b.FirstLeaf().second;
         b.F.Patch(parent, [](uint8_t* blk) {
           TqbIndexPage p(blk);
           // Child 1 now names child 0's page, so the walk reaches that page twice.
           p.SetChild(1, p.Child(0));
         });
         return parent;
       },
       "reached a second time"},
      {"wrong page level",
       [](Built& b) {
         const int32_t leaf = b.FirstLeaf().first;
         b.F.Patch(leaf, [](uint8_t* blk) { blk[QB_IP_Level] = 3; });
         return leaf;
       },
       "page header is damaged"},
      {"free chain counter",
       [](Built& b) {
         b.F.Patch(0, [](uint8_t* blk) { QBSetInt32(blk, QB_FH_FreeBlockCount, 3); });
         return 0;
       },
       "FreeBlockCount is 3"},
      {"lost index page",
       [](Built& b) {
         // Unhook the last child of index 1's root: its pages are lost.
         const int32_t root = b.F.Root(1);
         b.F.Patch(root, [](uint8_t* blk) {
           TqbIndexPage p(blk);
           p.SetKeyCount(p.KeyCount() - 1);
         });
         return -1;
       },
       "not reachable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A fresh Built for each case keeps one case's planted fault out of another case's report.
    Built b;
    const int32_t block = c.Plant(b);
    // Order needs the index's compare routine, which the file check
    // without a dictionary does not know; the index check is given it.
    const auto problems = std::string(c.Expect) == "out of order" ? b.F.Check(b.Keys) : b.CheckFile();
    EXPECT_TRUE(Reports(problems, block, c.Expect)) << All(problems);
  }
}

TEST(TableCheck, FreeChainCycleEndsTheWalk) {
  Built b;
  // Deleting every key of index 1 frees its pages, and the commit puts them on the free chain
  // whose head the file header names.
  QBTblDeleteAllKeys(b.F.T(), b.Keys);
  b.F.CommitAndBegin();
  const int32_t first = b.F.HeaderField(QB_FH_FirstFreeBlock);
  ASSERT_GT(first, 0);
  // The first free block now links to itself. The check must name it and stop, not loop.
  b.F.Patch(first, [&](uint8_t* blk) { QBSetInt32(blk, QB_BH_NextBlock, first); });
  const auto problems = b.CheckFile();
  EXPECT_TRUE(Reports(problems, first, "reached a second time")) << All(problems);
}

}  // namespace
