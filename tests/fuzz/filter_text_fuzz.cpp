// Fuzz target: filter texts as a user types them, parsed against a table's
// dictionary and evaluated on records whose bytes (null bits included) come
// from the input too. The input is the text, a zero byte, then record
// images. Asserts that any text either parses or is refused with an error
// naming a position inside it (or just past its end), and that evaluating
// never crashes or reads outside the record. Where the parsed filter gives
// the engine's binary expression, the engine's filter must accept that
// expression and decide every record as the parsed filter does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/qbllexcp.h"
#include "client/qbfilter.h"
#include "client/qbtable.h"
#include "engine/qbsrfilt.h"
#include "storage/qbtbdict.h"

namespace {

const TqbServerDataDict& Dictionary() {
  static const TqbServerDataDict* dict = [] {
    auto* d = new TqbServerDataDict;
    d->AddField("ID", "", qbtInt32, 0, 0, true);
    d->AddField("NAME", "", qbtNullAnsiStr, 12, 0, false);
    d->AddField("CITY", "", qbtShortString, 8, 0, false);
    d->AddField("WIDE", "", qbtWideString, 6, 0, false);
    d->AddField("AMOUNT", "", qbtCurrency, 0, 0, false);
    d->AddField("BORN", "", qbtStDate, 0, 0, false);
    d->AddField("AT", "", qbtStTime, 0, 0, false);
    d->AddField("STAMP", "", qbtDateTime, 0, 0, false);
    d->AddField("OK", "", qbtBoolean, 0, 0, false);
    d->AddField("X", "", qbtExtended, 0, 0, false);
    d->AddField("C", "", qbtChar, 0, 0, false);
    d->AddField("W", "", qbtWideChar, 0, 0, false);
    d->AddField("B", "", qbtByteArray, 3, 0, false);
    d->AddField("NOTE", "", qbtBLOBMemo, 0, 0, false);
    d->CheckValid();
    return d;
  }();
  return *dict;
}

[[noreturn]] void Fail(const char* what, int value, const std::string& text) {
  std::fprintf(stderr, "%s (%d): %s\n", what, value, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TqbServerDataDict& dict = Dictionary();
  const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t textLength = zero != nullptr ? static_cast<size_t>(zero - data) : size;
  const std::string text(reinterpret_cast<const char*>(data), textLength);
  const uint8_t* rest = zero != nullptr ? zero + 1 : data + size;
  const size_t restLength = static_cast<size_t>(data + size - rest);
  for (uint32_t options = 0; options < 4; ++options) {
    try {
      TqbFilterExpr filter(text, dict, options);
      std::vector<uint8_t> expression;
      std::shared_ptr<const TqbSrFilter> server;
      if (filter.EngineExpression(expression)) {
        const TqbResultCode rc = TqbSrFilter::Build(dict, expression.data(), expression.size(), 0, server);
        if (rc != 0) Fail("the engine refuses the expression of an accepted filter", rc, text);
      }
      const size_t length = static_cast<size_t>(dict.RecordLength());
      std::vector<uint8_t> record(length);
      for (size_t at = 0; at == 0 || at < restLength; at += length) {
        std::memset(record.data(), 0, length);
        if (at < restLength) std::memcpy(record.data(), rest + at, std::min(length, restLength - at));
        bool accepted = false;
        try {
          accepted = filter.Accepts(record.data());
        } catch (const EqbDatabaseError&) {
          // A stored value without a text form (a bad date) is refused.
          continue;
        }
        if (server && server->Accepts(record.data()) != accepted)
          Fail("the engine's filter decides a record otherwise", accepted ? 1 : 0, text);
      }
    } catch (const EqbFilterError& e) {
      if (e.Position < 1 || static_cast<size_t>(e.Position) > text.size() + 1) {
        std::fprintf(stderr, "error position %d outside a text of %zu bytes\n", e.Position, text.size());
        std::abort();
      }
    }
  }
  return 0;
}
