#pragma once
// Streams stored in a table file: a chain of stream blocks ("QBSH") holding
// the bytes of one stream, such as the table's dictionary in file 0.
//
// Stream block body (after the common 16-byte block header):
//   16  NextStreamBlock  next block of the chain, -1 = last
//   20  StreamType       what the stream holds ("DICT" for the dictionary)
//   24  StreamSize       total bytes of the stream (first block only, else 0)
//   28  FirstBlock       the chain's first block (in every block)
//   32  stream bytes, BlockSize - 32 per block
// NextBlock (offset 4) follows the chain as NextStreamBlock does.
#include <cstdint>

#include "storage/qbsrbase_trans.h"
#include "storage/qbtbbase_fileinfo.h"
#include "storage/qbtbstrm_memory.h"
#include "storage/qbtbstrm_tagged.h"

constexpr int QB_SB_NextStreamBlock = 16;
constexpr int QB_SB_StreamType = 20;
constexpr int QB_SB_StreamSize = 24;
constexpr int QB_SB_FirstBlock = 28;
constexpr int QB_SB_Data = 32;

constexpr uint32_t QB_STREAM_DICT = 0x54434944;  // "DICT"

// Writes `stream` (all of it, from position 0) as a chain. A new stream gets
// a new first block, whose number is returned in firstBlock; an existing one
// keeps its first block and has every other block freed first. The caller
// holds block 0 for update.
void QBTblWriteStream(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t& firstBlock,
                      uint32_t streamType, bool isNew, const TqbMemoryStream& stream);

// Reads the chain starting at firstBlock into `stream` (appended at its
// position). A chain that is too short, too long for the file, loops, or
// holds blocks of another stream raises 64 (33 for a number outside the
// file).
void QBTblReadStream(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t firstBlock,
                     TqbMemoryStream& stream);

// Frees the chain's blocks onto the free chain of `headerBlock` (block 0,
// held for update), the first one too unless keepFirst.
void QBTblDeleteStream(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, uint8_t* headerBlock,
                       bool keepFirst, int32_t firstBlock);
