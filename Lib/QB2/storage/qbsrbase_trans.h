#pragma once
// The storage-level transaction and what storage routines receive as
// "transaction".
#include <cstdint>

#include "base/qbllbase_listitem.h"
#include "storage/qbtbbase_fileinfo.h"

class TqbJournal;
class TqbLockManager;
class TqbTransContainer;
struct TqbbmRAMPage;

constexpr uint32_t QB_TRANS_SIGNATURE = 0x51544251;  // "QBTQ"
constexpr uint8_t QB_TRANS_MODE_NORMAL = 1;
constexpr uint8_t QB_TRANS_MODE_FAILSAFE = 2;

// Its address is its key and its ID. The transaction manager sets LSN and
// TransLevel; the buffer manager keeps the list of pages it changed.
class TqbSrTransaction : public TqbSelfListItem {
 public:
  explicit TqbSrTransaction(bool tracked = true) : TqbSelfListItem(tracked) {}

  uint64_t TransactionID() const { return reinterpret_cast<uintptr_t>(this); }

  int32_t DatabaseID = 0;
  uint8_t StartFlag = 0;
  // The journal of the commit under way, or of a failsafe transaction from
  // its start; owned here, freed by the buffer manager.
  TqbJournal* Journal = nullptr;
  uint32_t LSN = 0;
  int32_t TransLevel = 0;  // 0 = outermost
  bool ReadOnly = false;
  uint32_t Signature = QB_TRANS_SIGNATURE;
  uint8_t Mode = QB_TRANS_MODE_NORMAL;
  TqbTransContainer* TransContainer = nullptr;  // locks held, nil until the first lock
  TqbbmRAMPage* FirstModifiedPage = nullptr;    // oldest first
  TqbbmRAMPage* LastModifiedPage = nullptr;

  // An outermost commit wrote blocks and did not finish: the disk may hold
  // some of the new images, which a rollback must put back.
  bool CommitWritten = false;
};

struct TqbTransInfo {
  TqbLockManager* LockManager = nullptr;
  TqbSrTransaction* Transaction = nullptr;
};
