/*
 * New B-tree page headers are written here, and existing pages are checked against the geometry
 * that their index slot implies. Both functions derive MaxKeys from QBIndexMaxKeys, so a page
 * passes the check only if its body layout matches what TqbIndexPage computes.
 */
#include "storage/qbtbindx_page.h"

#include "storage/qbtbindx_path.h"

void QBInitIndexPage(uint8_t* block, int32_t blockSize, int32_t indexNo, int32_t keyLength,
                     bool refsOnly, bool isLeaf, int32_t level) {
  QBSetUInt32(block, QB_BH_Signature, QB_SIG_INDEX);
  QBSetInt32(block, QB_BH_NextBlock, -1);
  QBSetUInt32(block, QB_BH_LSN, 0);
  block[QB_IP_PageType] = QB_PAGE_TYPE_BTREE;
  block[QB_IP_IsLeaf] = isLeaf ? 1 : 0;
  // The level is stored in one byte; the soundness check accepts 1..QB_MAX_KEY_PATH, with leaves
  // at level 1.
  block[QB_IP_Level] = static_cast<uint8_t>(level);
  block[QB_IP_RefsOnly] = refsOnly ? 1 : 0;
  const uint16_t ix = static_cast<uint16_t>(indexNo);
  const uint16_t kl = static_cast<uint16_t>(keyLength);
  std::memcpy(block + QB_IP_IndexNo, &ix, 2);
  std::memcpy(block + QB_IP_KeyLength, &kl, 2);
  QBSetInt32(block, QB_IP_KeyCount, 0);
  // For a 4096-byte block, key length 20 and a leaf, each entry takes 28 bytes, and (4096 - 36) /
  // 28 = 145, which is already odd.
  QBSetInt32(block, QB_IP_MaxKeys, QBIndexMaxKeys(blockSize, keyLength, isLeaf, refsOnly));
  // Child 0 starts at -1; an interior page gets its first child from the caller.
  QBSetInt32(block, QB_IP_Child0, -1);
}

bool QBIsSoundIndexPage(const uint8_t* block, int32_t blockSize, int32_t keyLength, bool refsOnly,
                        int32_t level) {
  uint16_t kl;
  std::memcpy(&kl, block + QB_IP_KeyLength, 2);
  const int32_t pageLevel = block[QB_IP_Level];
  const bool isLeaf = block[QB_IP_IsLeaf] != 0;
  if (block[QB_IP_PageType] != QB_PAGE_TYPE_BTREE || block[QB_IP_IsLeaf] > 1 ||
      kl != keyLength || block[QB_IP_RefsOnly] != (refsOnly ? 1 : 0))
    return false;
  // A page is a leaf exactly when its level is 1.
  if (pageLevel < 1 || pageLevel > QB_MAX_KEY_PATH || isLeaf != (pageLevel == 1)) return false;
  if (level != 0 && pageLevel != level) return false;
  const int32_t maxKeys = QBIndexMaxKeys(blockSize, keyLength, isLeaf, refsOnly);
  const int32_t keyCount = QBGetInt32(block, QB_IP_KeyCount);
  // MaxKeys must be at least 3, so that h is at least 1 and a split leaves entries on both sides.
  return maxKeys >= 3 && QBGetInt32(block, QB_IP_MaxKeys) == maxKeys && keyCount >= 0 &&
         keyCount <= maxKeys;
}
