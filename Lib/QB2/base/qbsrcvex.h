#pragma once
// Turns whatever an engine operation raised into the result code that the
// operation returns. Never raises.
#include <exception>

#include "base/qbresult.h"

// EqbException family: its ErrorCode mapped by the engine's table (0x3CA0 for
// a code the table does not hold); std::bad_alloc: 0x2501; anything else,
// including a null pointer and objects that are not std::exception: 0x3CA1.
TqbResultCode ConvertEngineException(std::exception_ptr e) noexcept;
TqbResultCode ConvertEngineException(const std::exception& e) noexcept;

// The result code for an engine code, 0x3CA0 when the table has no row for it.
TqbResultCode EngineCodeToResultCode(int32_t engineCode) noexcept;
