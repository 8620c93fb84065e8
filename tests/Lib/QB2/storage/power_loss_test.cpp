// Power loss: a cut power never costs a table.
//
// Simulates: a file layer over the replaceable file primitives that keeps
// every write and cut since a file's last sync apart from what the disk is
// sure to hold. At the n-th file operation of a run of commits the power
// goes: each file keeps a random subset of its unsynced operations (whole
// writes, writes torn at sector boundaries, cuts), nothing after the cut
// reaches the disk, and the process's memory is lost. Creating and deleting
// files count as durable at once (the commit syncs the folder where that
// matters).
// Asserts, after every cut: the next open recovers (no journal is left),
// the table check says "ok", and the table holds exactly the state after
// the last commit that returned, or the one the interrupted commit was
// making.
//
// ROWLENS_POWER_CUTS sets the number of cuts (default 200).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "crash_table.h"
#include "storage_fixture.h"

namespace {

using namespace crash_test;

constexpr int32_t kSector = 512;

class PowerLossLayer {
 public:
  struct Op {
    bool IsCut = false;
    uint64_t Offset = 0;  // write offset, or the new size of a cut
    std::vector<uint8_t> Bytes;
  };
  struct File {
    std::vector<uint8_t> Durable;
    std::vector<Op> Pending;
  };

  static inline std::map<std::string, File> Files;
  static inline int Left = 0;
  static inline bool Dead = false;
  static inline std::mt19937 Rng;
  // The disk as the power cut left it: file name -> bytes.
  static inline std::map<std::string, std::vector<uint8_t>> Image;

  static void Install(int cutAt, uint32_t seed) {
    Files.clear();
    Image.clear();
    Left = cutAt;
    Dead = false;
    Rng.seed(seed);
    QBOpenFilePrim = &Open;
    QBWriteFileAtPrim = &Write;
    QBSetEOFPrim = &Cut;
    QBFlushFilePrim = &Flush;
    QBFlushFolderPrim = &FlushFolder;
  }
  // Puts the disk image of the cut in place of the files.
  static void WriteImage() {
    for (const auto& [name, bytes] : Image) storage_test::WriteAll(name, bytes);
  }

 private:
  static std::vector<uint8_t> ReadReal(const std::string& name) {
    return storage_test::ReadAll(name);
  }
  static File& Track(const std::string& name) {
    auto it = Files.find(name);
    if (it == Files.end()) it = Files.emplace(name, File{ReadReal(name), {}}).first;
    return it->second;
  }
  // Counts one operation; raises at the cut. Once the power is off nothing
  // reaches the disk image any more, and operations "succeed" so that the
  // process winds down as it would have, had it lived on.
  static bool PowerOff() {
    if (Dead) return true;
    if (--Left > 0) return false;
    Dead = true;
    for (auto& [name, file] : Files) {
      struct stat st {};
      if (::stat(name.c_str(), &st) != 0) continue;  // deleted before the cut
      std::vector<uint8_t> disk = file.Durable;
      for (const Op& op : file.Pending) {
        const uint32_t fate = Rng() % 3;  // lost, kept, or torn
        if (fate == 0) continue;
        if (op.IsCut) {
          disk.resize(static_cast<size_t>(op.Offset));
          continue;
        }
        for (size_t at = 0; at < op.Bytes.size();) {
          const uint64_t absolute = op.Offset + at;
          const size_t n = std::min<size_t>(op.Bytes.size() - at, kSector - absolute % kSector);
          if (fate == 1 || Rng() % 2 == 0) {
            if (disk.size() < absolute + n) disk.resize(absolute + n, 0);
            std::memcpy(disk.data() + absolute, op.Bytes.data() + at, n);
          }
          at += n;
        }
      }
      Image[name] = std::move(disk);
    }
    RaiseEngineError(QBServerStrings(), 6, {std::string("disk"), 5, "power cut"});
  }
  static TqbFileHandle Open(const std::string& name, bool readWrite, bool shared, bool create,
                            bool writeThrough) {
    const bool existed = ::access(name.c_str(), F_OK) == 0;
    TqbFileHandle handle = QBOpenFilePosix(name, readWrite, shared, create, writeThrough);
    if (!existed) Files[name] = File{};
    else if (create) Track(name).Pending.push_back({true, 0, {}});
    else Track(name);
    return handle;
  }
  static int32_t Write(TbtdFileInfo* f, TqbInt64 offset, int32_t count, const void* buffer) {
    if (PowerOff()) return count;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    Track(f->Name).Pending.push_back({false, offset.AsU64(), {bytes, bytes + count}});
    return QBWriteFileAtPosix(f, offset, count, buffer);
  }
  static void Cut(TbtdFileInfo* f, TqbInt64 offset) {
    if (PowerOff()) return;
    Track(f->Name).Pending.push_back({true, offset.AsU64(), {}});
    QBSetEOFPosix(f, offset);
  }
  static void Flush(TbtdFileInfo* f) {
    if (PowerOff()) return;
    QBFlushFilePosix(f);
    File& file = Track(f->Name);
    file.Durable = ReadReal(f->Name);
    file.Pending.clear();
  }
  static void FlushFolder(const std::string& folder) {
    if (PowerOff()) return;
    QBFlushFolderPosix(folder);
  }
};

TEST(PowerLossTest, CutPowerLeavesTheLastOrTheNextCommittedState) {
  table_test::ScratchFolder folder;
  const std::string path = folder.File("POWER.QB2");
  TqbCrashTable::Create(path);
  TqbModel model;
  std::mt19937 rng(777);
  int cuts = 0, atNew = 0, atOld = 0;
  const int wanted = RoundsFromEnvironment("ROWLENS_POWER_CUTS", 200);
  for (uint32_t round = 0; cuts < wanted; ++round) {
    const uint32_t seed = round * 104729 + 3;
    const int cutAt = 1 + static_cast<int>(rng() % 45);
    const TqbPlan plan = MakePlan(model, seed, 3);
    int32_t last = -1;
    {
      storage_test::PrimsGuard prims;
      PowerLossLayer::Install(cutAt, seed);
      TqbCrashTable table(path);
      table.Read();  // the records' places, for changes
      for (int32_t t = 0; t < 3 && !PowerLossLayer::Dead; ++t) {
        last = t;
        try {
          table.Apply(plan[static_cast<size_t>(t)]);
        } catch (const EqbException&) {
          ASSERT_TRUE(PowerLossLayer::Dead) << "a failure that is no power cut";
        }
      }
    }  // the process's memory is gone with the table
    const bool cut = PowerLossLayer::Dead;
    if (cut) PowerLossLayer::WriteImage();

    const TqbRecoveryOutcome r = RecoverAndCompare(folder.Path(), path, model, plan, last, cut);
    ASSERT_EQ(r.Problem, "") << "round " << round << ", cut at " << cutAt;
    if (cut) {
      ++cuts;
      (r.AtNew ? atNew : atOld) += 1;
    }
    model = r.Found;
  }
  EXPECT_GT(atNew, 0);
  EXPECT_GT(atOld, 0);
  std::printf("%d power cuts: %d at the new state, %d at the old one; %zu rows at the end\n", cuts,
              atNew, atOld, model.size());
}

}  // namespace
