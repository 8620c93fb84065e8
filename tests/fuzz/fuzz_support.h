#pragma once
// Fuzz support: a scratch folder of the process's own (on tmpfs when there is
// one, so that a million runs do not wear a disk) and whole-file reads and
// writes for putting an input where a reader expects a file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fuzz_support {

inline const std::string& ScratchFolder() {
  // Made once and never destroyed, so that the exit handler that removes
  // the folder can still name it after static destructors have run.
  static const std::string* folder = [] {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/rowlens-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    auto* path = new std::string(pattern);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*folder, ec);
    });
    return path;
  }();
  return *folder;
}

inline void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reading must never change what it reads: a difference is a fault.
inline void RequireUnchanged(const std::string& path, const uint8_t* data, size_t size) {
  const std::vector<uint8_t> now = ReadWholeFile(path);
  if (now.size() != size || (size != 0 && !std::equal(now.begin(), now.end(), data))) {
    std::fprintf(stderr, "reading changed %s\n", path.c_str());
    std::abort();
  }
}

// Splits an input into parts: each part but the last is preceded by its
// 32-bit little-endian length (cut to what is left).
inline std::vector<std::vector<uint8_t>> SplitInput(const uint8_t* data, size_t size, int parts) {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < parts; ++i) {
    size_t n = size;
    if (i + 1 < parts) {
      uint32_t len = 0;
      for (int b = 0; b < 4 && size > 0; ++b, ++data, --size) len |= uint32_t(*data) << (8 * b);
      n = std::min<size_t>(len, size);
    }
    out.emplace_back(data, data + n);
    data += n;
    size -= n;
  }
  return out;
}

}  // namespace fuzz_support
