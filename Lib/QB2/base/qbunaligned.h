#pragma once
// A value of type T read from or written to bytes at any address. Record
// and key images pack their fields without alignment, so every typed access
// to them copies.
#include <cstring>

template <class T>
T QBLoad(const void* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <class T>
void QBStore(void* p, T value) {
  std::memcpy(p, &value, sizeof value);
}
