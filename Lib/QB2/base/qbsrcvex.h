#pragma once
// Turns whatever an engine operation raised into the result code that the
// operation returns. Never raises.
#include <exception>
#include <string>

#include "base/qbresult.h"

// EqbException family: its ErrorCode mapped by the engine's table (0x3CA0 for
// a code the table does not hold); std::bad_alloc: 0x2501; anything else,
// including a null pointer and objects that are not std::exception: 0x3CA1.
TqbResultCode ConvertEngineException(std::exception_ptr e) noexcept;
TqbResultCode ConvertEngineException(const std::exception& e) noexcept;

// The result code for an engine code, 0x3CA0 when the table has no row for it.
TqbResultCode EngineCodeToResultCode(int32_t engineCode) noexcept;

// A result code cannot say which file a failure was about; the engine's
// message can. Each conversion of an engine exception keeps that message
// for its thread (the engine runs on the caller's thread), and the client
// layer takes it when it turns the same result code into an exception.
// Answers "" when the last conversion on this thread gave another code;
// either way the kept message is gone afterwards.
std::string QBTakeEngineErrorText(TqbResultCode code);
// Forgets the kept message: called as each engine request begins, so that
// a message is never shown with a later request's failure.
void QBClearEngineErrorText() noexcept;
// Keeps `text` as this thread's message for `code` (a rebuild's client
// thread takes the words of the fault its rebuild thread met).
void QBSetEngineErrorText(TqbResultCode code, const std::string& text) noexcept;
// The kept message for `code` ("" for another code), left in place.
std::string QBPeekEngineErrorText(TqbResultCode code);
