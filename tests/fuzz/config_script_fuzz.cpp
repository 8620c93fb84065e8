// Fuzz target: the engine's two configuration scripts as it finds them in
// its folder at start: the alias script ("name;value" lines) and the
// settings script ("[section]" lines and "key=value" entries). The same
// bytes are read as both. Asserts that junk lines, values out of range and
// wrong types end in settings the engine accepts, never in a crash, a hang
// or a read outside a buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/qbllexcp.h"
#include "engine/qbsrcfg.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_support::ScratchFolder() + "/QBAlias.sc$";
  fuzz_support::WriteWholeFile(path, data, size);
  TqbServerConfiguration configuration;
  try {
    configuration.ApplyAliasScript(path);
  } catch (const EqbException&) {
  }
  try {
    configuration.ApplySettingsScript(path, "QBSESingle");
  } catch (const EqbException&) {
  }
  const TqbGeneralInfo info = configuration.GeneralInfo();
  if (info.Priority < -2 || info.Priority > 2 || info.CollectFreq < 0) {
    std::fprintf(stderr, "a script set a value out of its range\n");
    std::abort();
  }
  return 0;
}
