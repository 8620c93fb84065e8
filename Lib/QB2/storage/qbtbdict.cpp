#include "storage/qbtbdict.h"

#include <filesystem>

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbdata_block.h"
#include "storage/qbtbstrm.h"

void TqbServerDataDict::WriteToFile(TbtdFileInfo* fileInfo, const TqbTransInfo* trans) {
  CheckValid();
  // The record length was checked against this block size; the file's own
  // must be the same.
  if (BlockSize() != fileInfo->BlockSize)
    RaiseEngineError<EqbException>(QBGeneralStrings(), qbgBlockSizeDiffers,
                                   {BaseName(), int64_t{fileInfo->BlockSize}, int64_t{BlockSize()}});
  TqbMemoryStream stream;
  WriteToStream(stream);
  TqbReleaseMethod release;
  uint8_t* header = QBBMGetBlock(fileInfo, trans, 0, true, release);
  try {
    int32_t first = QBGetInt32(header, QB_FH_DictionaryBlock);
    QBTblWriteStream(fileInfo, trans, first, QB_STREAM_DICT, first == 0, stream);
    QBSetInt32(header, QB_FH_DictionaryBlock, first);
  } catch (...) {
    release.Release(header);
    throw;
  }
  release.Release(header);
}

void TqbServerDataDict::ReadFromFile(TbtdFileInfo* fileInfo, const TqbTransInfo* trans) {
  TqbMemoryStream stream;
  {
    TqbReleaseMethod release;
    uint8_t* header = QBBMGetBlock(fileInfo, trans, 0, false, release);
    const int32_t first = QBGetInt32(header, QB_FH_DictionaryBlock);
    release.Release(header);
    if (first == 0) RaiseEngineError<EqbException>(QBGeneralStrings(), qbgNoDictionary, {fileInfo->Name});
    QBTblReadStream(fileInfo, trans, first, stream);
  }
  stream.Seek(0);
  // Messages about the stored dictionary name its table: the file's name
  // serves until the caller names the table.
  if (BaseName().empty()) SetBaseName(std::filesystem::path(fileInfo->Name).stem().string());
  SetFile0BlockSize(fileInfo->BlockSize);
  ReadFromStream(stream);
  CheckValid();
  // Record buffers are sized by the dictionary and slots by the header: a
  // file whose two disagree would have records copied past their buffers.
  {
    TqbReleaseMethod release;
    uint8_t* header = QBBMGetBlock(fileInfo, trans, 0, false, release);
    const bool agree = QBGetInt32(header, QB_FH_RecordLength) == RecordLength() &&
                       QBGetInt32(header, QB_FH_FieldCount) == FieldCount();
    release.Release(header);
    if (!agree) RaiseEngineError(QBServerStrings(), QB_ERR_HEADER_CORRUPT, {fileInfo->Name});
  }
  SetLocked();
}
