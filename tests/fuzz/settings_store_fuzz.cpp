// Fuzz target: the per-user settings store file as the program reads it at
// start-up. It is plain text that a user may edit by hand, and that a crash
// or a full disk may have cut short.
//
// Asserts: the file is either refused as damaged, with the line of the fault
// named and nothing kept from it, or read into a store whose written form
// reads back as the same store, written the same way again. So a setting
// the program saves always survives its next start.
#include <QByteArray>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "RegStore.h"

namespace {

[[noreturn]] void Fail(const char* what, const QByteArray& detail) {
  std::fprintf(stderr, "%s\n%s\n", what, detail.constData());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
  const TRegStore store = TRegStore::Parse(content);
  const QByteArray written = store.Serialize();
  if (store.Damaged()) {
    if (!store.Problem().startsWith(QStringLiteral("line ")))
      Fail("a damaged file's problem names no line", store.Problem().toUtf8());
    if (written != TRegStore().Serialize()) Fail("a damaged file kept some of its values", written);
    return 0;
  }
  const TRegStore back = TRegStore::Parse(written);
  if (back.Damaged()) Fail("the written store reads back as damaged", back.Problem().toUtf8() + "\n" + written);
  if (back.Serialize() != written) Fail("the written store reads back as another store", written);
  return 0;
}
