// Fuzz target: the dictionary's tagged stream alone, as stream blocks hand
// it over. Asserts that a damaged stream is refused with an engine error and
// never read past its end, and that a stream that is accepted writes back
// into one that reads again to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/qbllexcp.h"
#include "storage/qblldict.h"
#include "storage/qbtbstrm_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The exact size, so that a read past the end is a sanitizer report.
  TqbMemoryStream stream(std::vector<uint8_t>(data, data + size));
  TqbDataDictionary dictionary(4096);
  try {
    dictionary.ReadFromStream(stream);
  } catch (const EqbException&) {
    return 0;
  }
  TqbMemoryStream written;
  try {
    dictionary.WriteToStream(written);
  } catch (const EqbException&) {
    // Read but not valid as a whole (the writer checks more): refused.
    return 0;
  }
  written.Seek(0);
  TqbDataDictionary again(4096);
  again.ReadFromStream(written);
  TqbMemoryStream rewritten;
  again.WriteToStream(rewritten);
  if (rewritten.Bytes() != written.Bytes()) {
    std::fprintf(stderr, "a dictionary written and read back writes other bytes\n");
    std::abort();
  }
  return 0;
}
