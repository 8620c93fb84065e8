/*
 * ReadAll rewinds and appends 16384-byte chunks until a read returns fewer bytes; WriteAll
 * rewinds, truncates, then writes the whole string, so empty data leaves an empty value.
 */
#include "DataSet/dsblob.h"

namespace dataset {

std::string BlobStream::ReadAll() {
  Seek(0, SeekOrigin::Begin);
  std::string out;
  char chunk[16384];
  for (;;) {
    const int64_t n = Read(chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
    if (n < static_cast<int64_t>(sizeof chunk)) break;
  }
  return out;
}

void BlobStream::WriteAll(const std::string& data) {
  Seek(0, SeekOrigin::Begin);
  Truncate();
  if (!data.empty()) Write(data.data(), static_cast<int64_t>(data.size()));
}

}  // namespace dataset
