#pragma once
// Data records of a table: fixed-size slots in the data blocks of file 0.
//
// File header fields kept here (block 0): RecordCount = live slots,
// DeletedRecordCount = length of the deleted chain, FirstDeletedRecord = its
// head, FirstDataBlock/LastDataBlock = ends of the data block chain,
// AutoIncValue = last value handed out.
//
// Invariants: every slot of every data block is live or on the deleted
// chain; RecordCount + DeletedRecordCount = slots in all data blocks; data
// blocks join the chain at its tail and never leave it; a record keeps its
// reference until it is deleted. The deleted chain is a stack: the slot
// deleted last is reused first, and a new block puts its slots on the
// chain in slot order.
//
// Every routine works inside the caller's transaction and takes no locks:
// the caller locks records and serialises writers to the table. A raised
// error may leave the transaction's block copies partly changed; the caller
// rolls the transaction back.
#include <cstdint>

#include "storage/qbsrbase_trans.h"
#include "storage/qbtbbase_fileinfo.h"
#include "storage/qbtbbase_int64.h"
#include "storage/qbtbdata_block.h"

struct TqbRecordInfo {
  int32_t RecordLength = 0;
  int32_t RecordCount = 0;
  int32_t DeletedRecordCount = 0;
  int32_t RecordsPerBlock = 0;
};

// Stores `data` (RecordLength bytes) in a free slot, adding a data block of
// free slots when there is none, and returns the slot's reference.
void QBTblAddRecord(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbInt64& refNr,
                    const void* data);
// Stores `count` records (RecordLength bytes each, one after another in
// `data`) in the slots QBTblAddRecord would give them one by one, holding
// block 0 and each data block once for all the records it takes.
void QBTblAddRecords(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, const void* data, int32_t count);
// Copies the record's RecordLength bytes out; 35 when the slot is not live.
void QBTblReadRecord(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbInt64 refNr, void* data);
// Overwrites the record in place; 35 when the slot is not live.
void QBTblUpdateRecord(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbInt64 refNr,
                       const void* data);
// Puts the slot on top of the deleted chain; 35 when it is not live.
void QBTblDeleteRecord(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbInt64 refNr);

// The live record after (before) fromRefNr in physical order; fromRefNr 0
// starts before the first (after the last) record. refNr is 0 when there is
// none. The record is copied into data unless data is null.
void QBTblNextRecord(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbInt64 fromRefNr,
                     TqbInt64& refNr, void* data);
// Up to maxCount live records after fromRefNr in physical order, all from
// the data block that holds the first of them, copied one after another
// into data; lastRefNr is the reference of the last one copied (0 when
// none). Answers the number copied.
int32_t QBTblNextRecords(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbInt64 fromRefNr,
                         TqbInt64& lastRefNr, void* data, int32_t maxCount);
void QBTblPrevRecord(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbInt64 fromRefNr,
                     TqbInt64& refNr, void* data);

void QBTblGetRecordInfo(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbRecordInfo& info);

// AutoIncValue + 1, stored and returned.
int32_t QBTblNextAutoIncValue(TbtdFileInfo* fileInfo, const TqbTransInfo* trans);
int32_t QBTblReadAutoIncValue(TbtdFileInfo* fileInfo, const TqbTransInfo* trans);
void QBTblSetAutoIncValue(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t value);
