/*
 * Maps each of a file's block numbers to its cached page. Block 0 is kept directly in the
 * descriptor. Any other block goes through the descriptor's root array and two inner nodes,
 * indexed by bytes 3, 2 and 1 of its number; byte 0 then picks the page's slot in the last node.
 * Each node counts its set entries, and every node is also linked into the file's node list.
 */
#include "storage/qbsrbase_lookup.h"

#include "storage/qbfile.h"

namespace {

// The cast to uint32_t comes before the shift, so a negative number does not sign-extend. For
// example, block 0x01020304 goes to root[1], then entry 2, then entry 3, then slot 4.
unsigned Byte(int32_t blockNumber, int shift) {
  return (static_cast<uint32_t>(blockNumber) >> shift) & 0xFF;
}

// A new node goes to the head of the file's doubly linked node list, so QBLookupClear can free
// every node without walking the tree.
TqbbmLookupNode* NewNode(TbtdFileInfo* fileInfo) {
  auto* node = new TqbbmLookupNode;
  node->NextNode = fileInfo->FirstNode;
  if (fileInfo->FirstNode) fileInfo->FirstNode->PrevNode = node;
  fileInfo->FirstNode = node;
  return node;
}

void FreeNode(TbtdFileInfo* fileInfo, TqbbmLookupNode* node) {
  if (node->PrevNode) node->PrevNode->NextNode = node->NextNode;
  else fileInfo->FirstNode = node->NextNode;
  if (node->NextNode) node->NextNode->PrevNode = node->PrevNode;
  delete node;
}

}  // namespace

TqbbmRAMPage* QBLookupPage(const TbtdFileInfo* fileInfo, int32_t blockNumber) {
  if (blockNumber == 0) return fileInfo->Block0Page;
  const TqbbmLookupNode* n1 = fileInfo->LookupRoot[Byte(blockNumber, 24)];
  if (!n1) return nullptr;
  auto* n2 = static_cast<const TqbbmLookupNode*>(n1->Entries[Byte(blockNumber, 16)]);
  if (!n2) return nullptr;
  auto* n3 = static_cast<const TqbbmLookupNode*>(n2->Entries[Byte(blockNumber, 8)]);
  if (!n3) return nullptr;
  return static_cast<TqbbmRAMPage*>(n3->Entries[Byte(blockNumber, 0)]);
}

void QBLookupInsert(TbtdFileInfo* fileInfo, TqbbmRAMPage* page) {
  const int32_t n = page->BlockNumber;
  if (n == 0) {
    QBAssert(fileInfo->Block0Page == nullptr, "qbsrbase", "Block 0 cached twice");
    fileInfo->Block0Page = page;
    return;
  }
  TqbbmLookupNode*& n1 = fileInfo->LookupRoot[Byte(n, 24)];
  if (!n1) n1 = NewNode(fileInfo);
  void*& e2 = n1->Entries[Byte(n, 16)];
  // Count tracks the set entries of each node; the root array keeps no count.
  if (!e2) { e2 = NewNode(fileInfo); ++n1->Count; }
  auto* n2 = static_cast<TqbbmLookupNode*>(e2);
  void*& e3 = n2->Entries[Byte(n, 8)];
  if (!e3) { e3 = NewNode(fileInfo); ++n2->Count; }
  auto* n3 = static_cast<TqbbmLookupNode*>(e3);
  void*& leaf = n3->Entries[Byte(n, 0)];
  QBAssert(leaf == nullptr, "qbsrbase", "Block cached twice");
  leaf = page;
  ++n3->Count;
}

void QBLookupRemove(TbtdFileInfo* fileInfo, int32_t blockNumber) {
  if (blockNumber == 0) {
    fileInfo->Block0Page = nullptr;
    return;
  }
  TqbbmLookupNode*& n1 = fileInfo->LookupRoot[Byte(blockNumber, 24)];
  if (!n1) return;
  void*& e2 = n1->Entries[Byte(blockNumber, 16)];
  auto* n2 = static_cast<TqbbmLookupNode*>(e2);
  if (!n2) return;
  void*& e3 = n2->Entries[Byte(blockNumber, 8)];
  auto* n3 = static_cast<TqbbmLookupNode*>(e3);
  if (!n3) return;
  void*& leaf = n3->Entries[Byte(blockNumber, 0)];
  if (!leaf) return;
  leaf = nullptr;
  // An emptied node is freed and its parent's entry cleared, repeating upwards while counts reach
  // zero.
  if (--n3->Count > 0) return;
  FreeNode(fileInfo, n3);
  e3 = nullptr;
  if (--n2->Count > 0) return;
  FreeNode(fileInfo, n2);
  e2 = nullptr;
  if (--n1->Count > 0) return;
  FreeNode(fileInfo, n1);
  n1 = nullptr;
}

// The root entries are nulled after the loop because the nodes they point to are already freed.
void QBLookupClear(TbtdFileInfo* fileInfo) {
  while (fileInfo->FirstNode) FreeNode(fileInfo, fileInfo->FirstNode);
  for (auto& entry : fileInfo->LookupRoot) entry = nullptr;
  fileInfo->Block0Page = nullptr;
}
