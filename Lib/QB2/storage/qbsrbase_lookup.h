#pragma once
// The per-file page lookup: block 0 directly in the descriptor, every other
// block through a four-level 256-way radix tree on the bytes of its number,
// most significant first. A node is freed as soon as its count drops to 0.
#include <cstdint>

#include "storage/qbsrbase_page.h"
#include "storage/qbtbbase_fileinfo.h"

TqbbmRAMPage* QBLookupPage(const TbtdFileInfo* fileInfo, int32_t blockNumber);
void QBLookupInsert(TbtdFileInfo* fileInfo, TqbbmRAMPage* page);
void QBLookupRemove(TbtdFileInfo* fileInfo, int32_t blockNumber);
// Frees every node and forgets every page of the file.
void QBLookupClear(TbtdFileInfo* fileInfo);
