#pragma once
// Runs a body and returns the ErrorCode of the engine exception it raised
// (and its message), or -1 when it raised none.
#include <cstdint>
#include <functional>
#include <string>

#include "base/qbllexcp.h"

namespace engine_test {

inline int32_t ErrorCodeOf(const std::function<void()>& body, std::string* message = nullptr) {
  try {
    body();
  } catch (const EqbException& e) {
    if (message != nullptr) *message = e.what();
    return e.ErrorCode;
  }
  return -1;
}

}  // namespace engine_test
