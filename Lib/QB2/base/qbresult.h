#pragma once
// The result of every engine operation. 0 is success; any other value is
// category * 256 + sub-code (named constants in qbsrbde.h).
#include <cstdint>

using TqbResultCode = uint16_t;

constexpr TqbResultCode qbrcSuccess = 0;
