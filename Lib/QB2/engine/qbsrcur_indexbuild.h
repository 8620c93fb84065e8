#pragma once
// What the caller of TqbSrCursor::BuildOwnIndex provides: the commits that
// bound the memory of a long build, and the progress it reports and the
// stop it may ask for. A reindex and the building of a new index's keys
// share it.
#include <cstdint>
#include <functional>
#include <vector>

struct TqbIndexBuildControl {
  // Commits the transaction's changes so far without ending it; raises
  // when the commit fails. Called only where the build holds no page.
  // Left empty, the build commits nothing on its way: the caller commits
  // the whole change at once, or rolls it back, and the buffer manager
  // spills what the cache cannot hold.
  std::function<void()> CommitSoFar;
  // Called every 10 records read and every 10 keys written, with Read and
  // Written current; false asks the build to stop.
  std::function<bool()> Progress;
  // Records read from the table and keys in the index, kept current.
  int32_t Read = 0;
  int32_t Written = 0;
};
