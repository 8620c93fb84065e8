#pragma once
// A stream over one BLOB field of a dataset's active record. The concrete
// dataset creates it (DataSet::CreateBlobStream); the field's text access
// and callers that move large values use it.
#include <cstdint>
#include <string>

namespace dataset {

enum class SeekOrigin { Begin, Current, End };

class BlobStream {
 public:
  virtual ~BlobStream() = default;
  // Bytes read (fewer than asked at the end of the value).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
  // Cuts the value at the current position.
  virtual void Truncate() = 0;

  // The whole value from the start, and a replacement of it.
  std::string ReadAll();
  void WriteAll(const std::string& data);
};

}  // namespace dataset
