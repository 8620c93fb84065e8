#pragma once
// The machine's memory figures the about box shows, in bytes: physical
// memory, swap (where other systems have a page file) and the process's
// virtual address space.
#include <cstdint>
#include <string_view>

struct TMemoryStatus {
  uint64_t TotalPhys = 0;
  uint64_t AvailPhys = 0;
  uint64_t TotalPageFile = 0;
  uint64_t AvailPageFile = 0;
  uint64_t TotalVirtual = 0;
  uint64_t AvailVirtual = 0;
};

// Reads the figures once. Figures that cannot be read stay 0.
TMemoryStatus ReadMemoryStatus();

// The physical and swap figures from the text of /proc/meminfo ("MemTotal:
// 123 kB" lines; MemFree when the kernel gives no MemAvailable).
void ParseMemInfo(std::string_view text, TMemoryStatus& status);
// The size of the process's address space from the text of /proc/self/status
// ("VmSize: 123 kB"), or 0.
uint64_t ParseVmSize(std::string_view text);
