// Records stored and read in batches: a batch append takes exactly the
// slots, counters and chains that one append per record takes (over a
// deleted chain that jumps between blocks, and across new blocks), and a
// batch read returns the live records of one block in order, skipping
// deleted slots, up to its limit, so that batches chained from the last
// reference read what the walk reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage/qbtbcheck.h"
#include "storage/qbtbdata.h"
#include "table_file.h"

namespace {

using table_test::ScratchFolder;
using table_test::TableFile;

// One short string of 97 characters: RecordLength 99, 41 slots a block.
class BatchFile {
 public:
  explicit BatchFile(const std::string& path) : Path(path) {
    TqbServerDataDict d(4096);
    d.SetBaseName("RECS");
    d.AddField("Text", "", qbtShortString, 97, 0, false);
    table_test::CreateTableFile(path, d);
    Table = std::make_unique<TableFile>(path);
    Table->Register();
  }
  int32_t Length() const { return Table->Info->RecordLength; }
  std::vector<uint8_t> Records(int first, int count) const {
    std::vector<uint8_t> r(static_cast<size_t>(Length()) * static_cast<size_t>(count));
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(first * 7 + i * 3);
    return r;
  }
  // Every live record with its reference, by the one-record walk.
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> Walk() {
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> out;
    Table->Reading([&](const TqbTransInfo* t) {
      std::vector<uint8_t> data(static_cast<size_t>(Length()));
      TqbInt64 ref;
      for (;;) {
        QBTblNextRecord(Table->Info, t, ref, ref, data.data());
        if (ref.AsU64() == 0) break;
        out.emplace_back(ref.AsU64(), data);
      }
    });
    return out;
  }
  std::vector<uint8_t> Header() {
    std::vector<uint8_t> copy(4096);
    Table->Reading([&](const TqbTransInfo* t) {
      TqbReleaseMethod release;
      uint8_t* h = QBBMGetBlock(Table->Info, t, 0, false, release);
      std::memcpy(copy.data(), h, copy.size());
      release.Release(h);
    });
    return copy;
  }

  std::string Path;
  std::unique_ptr<TableFile> Table;
};

TEST(RecordBatches, ABatchAppendTakesTheSlotsOfSingleAppends) {
  ScratchFolder folder;
  BatchFile single(folder.Path() + "/A.QB2"), batch(folder.Path() + "/B.QB2");
  // 100 records, then every third deleted (the deleted chain then runs
  // backwards through three blocks), then 150 more: they fill the freed
  // slots first and then new blocks.
  for (BatchFile* f : {&single, &batch}) {
    const std::vector<uint8_t> first = f->Records(0, 100);
    f->Table->InTransaction([&](const TqbTransInfo* t) {
      if (f == &batch) {
        QBTblAddRecords(f->Table->Info, t, first.data(), 100);
        return;
      }
      for (int i = 0; i < 100; ++i) {
        TqbInt64 ref;
        QBTblAddRecord(f->Table->Info, t, ref, first.data() + static_cast<size_t>(i) * f->Length());
      }
    });
    const auto live = f->Walk();
    f->Table->InTransaction([&](const TqbTransInfo* t) {
      for (size_t i = 0; i < live.size(); i += 3) QBTblDeleteRecord(f->Table->Info, t, TqbInt64::FromU64(live[i].first));
    });
    const std::vector<uint8_t> more = f->Records(1000, 150);
    f->Table->InTransaction([&](const TqbTransInfo* t) {
      if (f == &batch) {
        QBTblAddRecords(f->Table->Info, t, more.data(), 150);
        return;
      }
      for (int i = 0; i < 150; ++i) {
        TqbInt64 ref;
        QBTblAddRecord(f->Table->Info, t, ref, more.data() + static_cast<size_t>(i) * f->Length());
      }
    });
  }
  EXPECT_EQ(batch.Walk(), single.Walk());
  EXPECT_EQ(batch.Header(), single.Header());
  EXPECT_EQ(batch.Walk().size(), 100u - 34u + 150u);
  for (BatchFile* f : {&single, &batch})
    f->Table->Reading([&](const TqbTransInfo* t) {
      for (const TqbCheckProblem& p : QBTblCheckFile(f->Table->Info, t, nullptr)) ADD_FAILURE() << QBFormatCheckProblem(p);
    });
}

TEST(RecordBatches, BatchReadsFollowTheWalkABlockAtATime) {
  ScratchFolder folder;
  BatchFile f(folder.Path() + "/C.QB2");
  const std::vector<uint8_t> records = f.Records(0, 130);  // three full blocks and a few more
  f.Table->InTransaction([&](const TqbTransInfo* t) { QBTblAddRecords(f.Table->Info, t, records.data(), 130); });
  auto live = f.Walk();
  auto blockOf = [](uint64_t ref) { return ref >> 12; };
  std::vector<std::vector<uint64_t>> blocks;
  for (const auto& r : live) {
    if (blocks.empty() || blockOf(blocks.back().front()) != blockOf(r.first)) blocks.emplace_back();
    blocks.back().push_back(r.first);
  }
  ASSERT_EQ(blocks.size(), 4u);
  // Deleted: the first slot, a run in the middle of the second block, the
  // whole third block and the very last slot.
  std::vector<uint64_t> gone = {blocks[0][0], blocks[1][10], blocks[1][11], blocks[1][12], live.back().first};
  gone.insert(gone.end(), blocks[2].begin(), blocks[2].end());
  f.Table->InTransaction([&](const TqbTransInfo* t) {
    for (uint64_t r : gone) QBTblDeleteRecord(f.Table->Info, t, TqbInt64::FromU64(r));
  });
  live = f.Walk();
  const std::vector<size_t> perBlock = {blocks[0].size() - 1, blocks[1].size() - 3, blocks[3].size() - 1};

  struct Case {
    int32_t Limit;
    std::vector<int32_t> Sizes;  // of the successive batches
  };
  std::vector<Case> cases;
  for (const int32_t limit : {1, 16, 100}) {
    Case c{limit, {}};
    // A batch never crosses a block: each block's live records in chunks.
    for (size_t n : perBlock)
      for (size_t done = 0; done < n; done += static_cast<size_t>(limit))
        c.Sizes.push_back(static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(limit), n - done)));
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.Limit));
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> read;
    std::vector<int32_t> sizes;
    f.Table->Reading([&](const TqbTransInfo* t) {
      std::vector<uint8_t> buffer(static_cast<size_t>(f.Length()) * static_cast<size_t>(c.Limit));
      TqbInt64 from;
      for (;;) {
        TqbInt64 last;
        const int32_t n = QBTblNextRecords(f.Table->Info, t, from, last, buffer.data(), c.Limit);
        if (n == 0) {
          EXPECT_EQ(last.AsU64(), 0u);
          break;
        }
        sizes.push_back(n);
        for (int32_t k = 0; k < n; ++k)
          read.emplace_back(0, std::vector<uint8_t>(buffer.begin() + k * f.Length(), buffer.begin() + (k + 1) * f.Length()));
        read.back().first = last.AsU64();
        from = last;
      }
    });
    EXPECT_EQ(sizes, c.Sizes);
    ASSERT_EQ(read.size(), live.size());
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].second, live[i].second) << "record " << i;
      if (read[i].first != 0) EXPECT_EQ(read[i].first, live[i].first) << "the last reference of a batch";
    }
  }
}

}  // namespace
