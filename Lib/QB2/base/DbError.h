#pragma once
// The dataset framework's error: raised for failures a user of a dataset
// should see (wrong state, missing field, engine errors turned into text).
#include <stdexcept>
#include <string>

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};
