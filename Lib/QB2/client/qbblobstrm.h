#pragma once
// A stream over one BLOB field of a table dataset's active record, read and
// written through the engine in chunks of at most 64000 bytes. It works on
// the record buffer that was active when it was made; the BLOB's engine
// resources are released when it goes unless the field was written (they
// then stay with the record until it is posted or cancelled).
// Made by TqbTable::CreateBlobStream; main thread only; must not outlive
// the record buffer (the caller holds it only while the record is current).
#include <cstdint>

#include "DataSet/dsblob.h"
#include "DataSet/dstypes.h"
#include "storage/qbtbbase_int64.h"

class TqbTable;
namespace dataset {
class Field;
}

class TqbBlobStream : public dataset::BlobStream {
 public:
  static constexpr uint32_t ChunkSize = 64000;

  TqbBlobStream(TqbTable& table, dataset::Field& field, dataset::BlobMode mode);
  ~TqbBlobStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, dataset::SeekOrigin origin) override;
  int64_t Size() override;
  void Truncate() override;
  bool Opened() const { return opened_; }
  bool Modified() const { return modified_; }

 private:
  // The BLOB number in the record; false for a null field. A non-null
  // field whose number is zero raises 0x272E.
  bool BlobNumber(TqbInt64& number) const;

  TqbTable& table_;
  std::byte* buffer_;  // the record buffer, owned by the dataset's ring
  dataset::Field& field_;
  int fieldNo_;  // 0-based in the dictionary
  dataset::BlobMode mode_;
  uint32_t position_ = 0;
  bool modified_ = false;
  bool opened_ = false;
};
