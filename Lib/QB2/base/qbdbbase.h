#pragma once
// Errors of the client layer (no base class, despite the name): every non-zero result
// code that reaches a client object, and every state or naming error that a client
// object finds itself, becomes an EqbDatabaseError whose message the user sees.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/Component.h"
#include "base/DbError.h"
#include "base/qbllexcp.h"
#include "base/qbresult.h"

class EqbDatabaseError : public EDatabaseError {
 public:
  EqbDatabaseError(const std::string& message, int32_t errorCode);

  // "Quillbase: <text> [no error code]", ErrorCode 0.
  static EqbDatabaseError CreateWithText(const std::string& text);
  // "Quillbase: <text of code> [$<hex>/<decimal>]"; when the engine raised
  // the code on this thread just before, its message (which names the file)
  // follows the code's text.
  static EqbDatabaseError CreateWithCode(TqbResultCode code);
  // "Quillbase: <label>: <text> [no error code]"; ErrorCode holds the code
  // although the message does not show it.
  static EqbDatabaseError CreateForComponent(const TComponent* component, const std::string& text, int32_t code);
  // "Quillbase: <label>: <text of code formatted with args> [$<hex>/<decimal>]".
  static EqbDatabaseError CreateForComponentFmt(const TComponent* component,
                                                std::initializer_list<TqbFormatArg> args, int32_t code);

  // A result code, an id of QB_DATASET_ERROR_STRINGS, or 0.
  int32_t ErrorCode;
};

// The component's Name; "<unnamed ClassName instance>" when it has none;
// "<nil pointer>" for no component.
std::string ComponentLabel(const TComponent* component);

// The text of a result code, at most 127 bytes: dataset codes
// (0xD500-0xD5FF) from the dataset table, 0x100-0x1FF from the general table,
// everything else from the result-code table. Empty when no table holds it.
std::string ResultCodeText(TqbResultCode code);

// Returns 0 for 0, raises EqbDatabaseError for anything else, so that it can
// be written around any engine call.
TqbResultCode CheckResult(TqbResultCode code);
[[noreturn]] void RaiseResultError(TqbResultCode code);
// Raises "Quillbase: <label>: <dataset text of code> [no error code]".
[[noreturn]] void RaiseComponentError(const TComponent* component, uint32_t code);
[[noreturn]] void RaiseComponentErrorFmt(const TComponent* component, uint32_t code,
                                         std::initializer_list<TqbFormatArg> args);
