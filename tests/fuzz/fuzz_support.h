#pragma once
// Fuzz support: a scratch folder of the process's own (on tmpfs when there is
// one, so that a million runs do not wear a disk) and whole-file reads and
// writes for putting an input where a reader expects a file.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

// Plain system calls and one reused buffer: at thousands of runs a second,
// stream and allocator overheads would otherwise cost more than the reader
// under test.
inline void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += size_t(n);
  }
  if (::close(fd) != 0) std::abort();
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<uint8_t> out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) == 0) out.resize(size_t(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  out.resize(done);
  ::close(fd);
  return out;
}

// Reading must never change what it reads: a difference (in length or in
// any byte) is a fault.
inline void RequireUnchanged(const std::string& path, const uint8_t* data, size_t size) {
  static std::vector<uint8_t> now;
  bool same = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && size_t(st.st_size) == size) {
    now.resize(size);
    const ssize_t n = size == 0 ? 0 : ::pread(fd, now.data(), size, 0);
    same = n == ssize_t(size) && (size == 0 || std::memcmp(now.data(), data, size) == 0);
  }
  if (fd >= 0) ::close(fd);
  if (!same) {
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
