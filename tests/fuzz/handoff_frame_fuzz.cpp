// Fuzz target: the frames a second instance of the program sends over the
// single-instance socket, as the running instance reads them: bytes arrive
// in pieces of any size. Asserts that the reader hands out frames or refuses
// the stream (after which the connection is dropped), never crashes, and
// never accepts a frame above its size limit.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "PrevInstProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFrameReader reader;
  size_t at = 0;
  // The first byte sets the piece size, so frames split across reads too.
  const size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
  while (at < size) {
    const size_t n = std::min(piece, size - at);
    reader.Append(QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(n)));
    at += n;
    for (;;) {
      QString name, argument;
      const TFrameReader::TResult r = reader.Next(name, argument);
      if (r == TFrameReader::Bad) return 0;
      if (r == TFrameReader::Incomplete) break;
      if (size_t(name.toUtf8().size() + argument.toUtf8().size()) > kMaxFrameBytes) {
        std::fprintf(stderr, "a frame above the limit was accepted\n");
        std::abort();
      }
    }
  }
  return 0;
}
