#pragma once
// The process's resident memory, read from /proc: for benchmarks that
// report how much memory an operation held at its peak.
#include <cstdint>
#include <fstream>
#include <string>

namespace bench {

// Resident set size in bytes; 0 where /proc is not there.
inline int64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

}  // namespace bench
