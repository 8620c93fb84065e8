/*
 * Collects memory figures from /proc/meminfo, /proc/self/status and the process's RLIMIT_AS.
 * ReadMemoryStatus parses meminfo for the physical and swap figures and takes the address-space
 * size from the architecture and the limit. It then gets the available virtual space by
 * subtracting VmSize from that size.
 */
#include "TWMemoryStatus.h"

#include <sys/resource.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

// The value of a "Name:   123 kB" line, in bytes.
std::optional<uint64_t> Field(std::string_view text, std::string_view name) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // The name must be followed directly by ':', so "MemTotal" does not match "MemTotalX:". Only
    // the first line with the name counts, and a value without digits gives nothing.
    if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':') continue;
    uint64_t value = 0;
    size_t p = name.size() + 1;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    if (p == line.size() || line[p] < '0' || line[p] > '9') return std::nullopt;
    for (; p < line.size() && line[p] >= '0' && line[p] <= '9'; ++p) value = value * 10 + uint64_t(line[p] - '0');
    // For example, "MemTotal:   16384 kB" gives 16384 × 1024 = 16777216.
    const bool kilobytes = line.find("kB", p) != std::string_view::npos;
    return kilobytes ? value * 1024 : value;
  }
  return std::nullopt;
}

std::string ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be read gives an empty string, so every figure parsed from it is 0.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The address space a process may use: the architecture's user half, or a
// lower limit set on the process.
uint64_t AddressSpaceSize() {
  uint64_t size;
  if constexpr (sizeof(void*) == 4)
    size = uint64_t{3} << 30;
  else
#if defined(__x86_64__)
    size = uint64_t{1} << 47;
#else
    size = uint64_t{1} << 48;
#endif
  rlimit limit{};
  // A finite RLIMIT_AS below the architecture's size wins; for example, a 2^31 limit on x86-64
  // replaces 2^47.
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < size)
    size = limit.rlim_cur;
  return size;
}

}  // namespace

void ParseMemInfo(std::string_view text, TMemoryStatus& status) {
  status.TotalPhys = Field(text, "MemTotal").value_or(0);
  status.AvailPhys = Field(text, "MemAvailable").value_or(Field(text, "MemFree").value_or(0));
  status.TotalPageFile = Field(text, "SwapTotal").value_or(0);
  status.AvailPageFile = Field(text, "SwapFree").value_or(0);
}

uint64_t ParseVmSize(std::string_view text) { return Field(text, "VmSize").value_or(0); }

TMemoryStatus ReadMemoryStatus() {
  TMemoryStatus status;
  ParseMemInfo(ReadText("/proc/meminfo"), status);
  status.TotalVirtual = AddressSpaceSize();
  const uint64_t used = ParseVmSize(ReadText("/proc/self/status"));
  // The result is clamped at 0 when VmSize is at least the total.
  status.AvailVirtual = used < status.TotalVirtual ? status.TotalVirtual - used : 0;
  return status;
}
