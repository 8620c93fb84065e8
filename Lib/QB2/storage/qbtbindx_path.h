#pragma once
// Key paths: a position in a B-tree that a cursor keeps between calls. The
// elements run from the root down; the last one is the page and position of
// the current entry. Version is the in-memory version of the index slot the
// path was made under (qbsrbase_views.h): a path whose version differs is
// found again by its key. LSN is that of the index header block as the
// transaction saw it then; it is kept for callers and decides nothing.
#include <cstdint>

// A tree deeper than this does not fit a path and is refused on insert.
constexpr int32_t QB_MAX_KEY_PATH = 32;

enum TqbKeyPathPosition : uint8_t {
  qbkpUnknown = 0,        // not positioned
  qbkpBOF = 1,
  qbkpOnCrackBefore = 2,  // before the entry at the last element's position
  qbkpOnCrackAfter = 3,   // after that entry
  qbkpOnKey = 4,
  qbkpEOF = 5,
};

enum TqbSearchKeyAction : uint8_t {
  qbsaEqual = 0,
  qbsaEqualCrack = 1,
  qbsaGreater = 2,
  qbsaGreaterEqual = 3,
};

struct TqbKeyPathElement {
  int32_t BlockNumber = 0;
  int32_t Position = 0;
};

struct TqbKeyPath {
  int32_t Count = 0;
  TqbKeyPathElement Elements[QB_MAX_KEY_PATH] = {};
  TqbKeyPathPosition Status = qbkpUnknown;
  uint32_t LSN = 0;
  uint64_t Version = 0;  // 0: never stamped
};

void QBTblKeyPathInit(TqbKeyPath& keyPath);
void QBTblKeyPathSetBOF(TqbKeyPath& keyPath);
void QBTblKeyPathSetEOF(TqbKeyPath& keyPath);
