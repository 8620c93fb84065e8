/*
 * Turns exceptions raised by engine operations into result codes and keeps the engine's message
 * for the last converted code, one slot per thread. An EqbException's ErrorCode is mapped through
 * a table sorted by engine code and searched by bisection. When the outer code is unknown, the
 * nested cause is unwrapped instead. The message is recorded with QBSetEngineErrorText, and the
 * client layer later takes it with QBTakeEngineErrorText, which gives it only to the same nonzero
 * code and empties the slot either way.
 */
#include "base/qbsrcvex.h"

#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <utility>

#include "base/qbllexcp.h"
#include "base/qbsrbde.h"

namespace {

struct CodeMapping {
  int32_t engineCode;
  TqbResultCode resultCode;
};

// Engine codes (ids of QB_SERVER_STRINGS and QB_GENERAL_STRINGS) and the result
// code an engine operation returns for them. Sorted by engine code.
constexpr CodeMapping kCodeMap[] = {
    {0, 0x3C00},   {1, 0x3C01},   {2, 0x3C02},   {3, 0x3C03},   {4, 0x3C06},   {5, 0x3C07},   {6, 0x3C08},
    {7, 0x3C09},   {8, 0x3C0A},   {9, 0x3C0B},   {10, 0x3C0C},  {11, 0x3C01},  {32, 0x2708},  {33, 0x3C31},  {34, 0x2907},
    {35, 0x3C33},  {36, 0x3C34},  {37, 0x3C35},  {48, 0x2E78},  {49, 0x272E},  {50, 0x2E78},  {51, 0x2E78},
    {52, 0x272D},  {53, 0x270E},  {54, 0x2906},  {64, 0x3C3D},  {65, 0x3C3E},  {66, 0x3C3F},  {80, 0x3C40},
    {81, 0x3C41},  {82, 0x3C42},  {83, 0x3C43},  {84, 0x3C44},  {85, 0x3C45},  {86, 0x3C46},  {87, 0x3C47},
    {88, 0x3C48},  {112, 0x3C49}, {113, 0x3C64}, {115, 0x3C9A}, {144, 0x2706}, {145, 0x2706}, {146, 0x271E},
    {147, 0x2722}, {148, 0x2706}, {149, 0x2728}, {150, 0x270D}, {151, 0x2706}, {152, 0x2706}, {153, 0x3CA2},
    {160, 0x280D}, {161, 0x2905}, {162, 0x280D}, {163, 0x2A0B}, {164, 0x2801}, {165, 0x2801}, {166, 0x2802},
    {167, 0x2805}, {168, 0x2801}, {169, 0x2205}, {172, 0x2724}, {173, 0x2202}, {174, 0x2201}, {175, 0x3304},
    {179, 0x2723}, {182, 0x2725}, {183, 0x2402}, {184, 0x2507}, {185, 0x2706}, {186, 0x3C60}, {187, 0x2801},
    {188, 0x2801}, {189, 0x2805}, {190, 0x3C65}, {191, 0x3C66}, {192, 0x2746}, {193, 0x2737}, {194, 0x3CD2},
    {195, 0x272F}, {198, 0x3C67}, {256, 0x3C14}, {257, 0x3C13}, {258, 0x3C14}, {259, 0x3C14}, {260, 0x3C15},
    {261, 0x2722}, {272, 0x3C20}, {273, 0x3C21}, {274, 0x3C22}, {368, 0x2C07}, {369, 0x2C07}, {370, 0x2C07}, {384, 0x2C07},
    {386, 0x2C07}, {387, 0x2C07},
};

// Evaluated at compile time by the static_assert below; strict ascent also rules out duplicate
// engine codes, which lower_bound would silently resolve to the first such row.
constexpr bool SortedByEngineCode() {
  for (size_t i = 1; i < std::size(kCodeMap); ++i)
    if (kCodeMap[i - 1].engineCode >= kCodeMap[i].engineCode) return false;
  return true;
}
static_assert(SortedByEngineCode(), "kCodeMap is searched by bisection");

constexpr TqbResultCode kUnknownEngineCode = qbrcUnknownEngineCode;
constexpr TqbResultCode kUnexpectedException = qbrcUnexpectedException;
constexpr TqbResultCode kOutOfMemory = qbrcOutOfMemory;

// The message of the last engine exception converted on this thread.
thread_local TqbResultCode t_LastCode = 0;
// Paired with t_LastCode; code 0 means nothing is kept, so a message is never handed out for
// result code 0.
thread_local std::string t_LastText;

}  // namespace

std::string QBTakeEngineErrorText(TqbResultCode code) {
  std::string text;
  // The swap moves the text out without copying; the clear that follows empties the slot even on a
  // mismatch, so a stale message cannot attach to a later failure.
  if (t_LastCode == code && code != 0) text.swap(t_LastText);
  QBClearEngineErrorText();
  return text;
}

// Copying the text may throw bad_alloc; the catch resets both fields so the code and the text
// never disagree.
void QBSetEngineErrorText(TqbResultCode code, const std::string& text) noexcept {
  try {
    t_LastText = text;
    t_LastCode = code;
  } catch (...) {
    QBClearEngineErrorText();
  }
}

std::string QBPeekEngineErrorText(TqbResultCode code) {
  // Returns a copy and leaves the slot in place for a later take.
  return t_LastCode == code && code != 0 ? t_LastText : std::string();
}

void QBClearEngineErrorText() noexcept {
  t_LastCode = 0;
  t_LastText.clear();
}

TqbResultCode EngineCodeToResultCode(int32_t engineCode) noexcept {
  // lower_bound lands on the first row whose engine code is not below the argument; for engine
  // code 12 that is row 32, which does not match, so the answer is kUnknownEngineCode.
  const auto* it = std::lower_bound(std::begin(kCodeMap), std::end(kCodeMap), engineCode,
                                    [](const CodeMapping& m, int32_t code) { return m.engineCode < code; });
  return it != std::end(kCodeMap) && it->engineCode == engineCode ? it->resultCode : kUnknownEngineCode;
}

// The message is not logged: this engine keeps no event log. An engine
// error without a result code of its own that was raised for another one
// (std::throw_with_nested) answers that one's code.
TqbResultCode ConvertEngineException(const std::exception& e) noexcept {
  if (const auto* engine = dynamic_cast<const EqbException*>(&e)) {
    const TqbResultCode code = EngineCodeToResultCode(engine->ErrorCode);
    const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
    // Only an unknown outer code defers to its cause; a known outer code wins even when a nested
    // exception is attached.
    if (code == kUnknownEngineCode && nested != nullptr && nested->nested_ptr()) {
      const TqbResultCode cause = ConvertEngineException(nested->nested_ptr());
      // A cause that itself converts to kUnexpectedException is dropped, and the outer exception's
      // unknown code is answered instead.
      if (cause != kUnexpectedException) {
        // The outer words name the step, the cause's the reason.
        const std::string reason = QBPeekEngineErrorText(cause);
        // For example, outer text "Rebuilding index" over a cause kept as "disk full" is stored as
        // "Rebuilding index: disk full" under the cause's code.
        QBSetEngineErrorText(cause, reason.empty() ? std::string(e.what()) : std::string(e.what()) + ": " + reason);
        return cause;
      }
    }
    QBSetEngineErrorText(code, e.what());
    return code;
  }
  // No message is kept here, so a later take for this code gets no new text from this conversion.
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return kOutOfMemory;
  QBSetEngineErrorText(kUnexpectedException, e.what());
  return kUnexpectedException;
}

TqbResultCode ConvertEngineException(std::exception_ptr e) noexcept {
  // A null pointer answers kUnexpectedException without touching the kept message.
  if (!e) return kUnexpectedException;
  try {
    // Rethrowing is the only standard way to reach the object an exception_ptr holds.
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& x) {
    return ConvertEngineException(x);
  } catch (...) {
    // An object that is not a std::exception has no what(), so no message is kept for it.
    return kUnexpectedException;
  }
}
