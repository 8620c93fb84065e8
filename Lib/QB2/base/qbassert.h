#pragma once
// Internal inconsistencies: a broken promise between engine units, never
// bad input. The message names the unit. Every layer may assert, so this
// sits with error reporting at the bottom.
#include <stdexcept>

class EqbAssertionFailed : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
[[noreturn]] void QBAssertFailed(const char* unit, const char* message);
inline void QBAssert(bool condition, const char* unit, const char* message) {
  if (!condition) QBAssertFailed(unit, message);
}
