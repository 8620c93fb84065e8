/*
 * Turns a failed assertion into an EqbAssertionFailed naming the unit.
 */
#include "base/qbassert.h"

#include <string>

void QBAssertFailed(const char* unit, const char* message) {
  throw EqbAssertionFailed(std::string("Assertion failed: ") + message + " (" + unit + ")");
}
