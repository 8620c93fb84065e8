#include "storage/qbsrbase_views.h"

#include <algorithm>
#include <atomic>

#include "storage/qbsrbase_page.h"

namespace {

// Moved by QBAllViewsChanged; part of every version.
std::atomic<uint32_t> gAllViews{0};

}  // namespace

uint64_t QBIndexVersion(const TbtdFileInfo* fileInfo, int32_t indexNo) {
  // A sum of counters that only grow: any move of one changes the sum.
  // ViewVersion starts at 1, so the sum is never 0.
  return uint64_t{fileInfo->ViewVersion.load(std::memory_order_acquire)} +
         fileInfo->IndexVersions[indexNo].load(std::memory_order_acquire) +
         gAllViews.load(std::memory_order_acquire);
}

void QBIndexChanged(TbtdFileInfo* fileInfo, int32_t indexNo) {
  fileInfo->IndexVersions[indexNo].fetch_add(1, std::memory_order_acq_rel);
}

void QBAllViewsChanged() { gAllViews.fetch_add(1, std::memory_order_acq_rel); }

TqbViewChange::TqbViewChange(const TqbSrTransaction* trans) {
  for (const TqbbmRAMPage* page = trans->FirstModifiedPage; page; page = page->TransNext)
    if (std::find(Files_.begin(), Files_.end(), page->FileInfo) == Files_.end())
      Files_.push_back(page->FileInfo);
}

TqbViewChange::~TqbViewChange() {
  for (TbtdFileInfo* fileInfo : Files_) fileInfo->ViewVersion.fetch_add(1, std::memory_order_acq_rel);
}
