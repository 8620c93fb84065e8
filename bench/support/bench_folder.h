#pragma once
// The scratch folder of a benchmark program: made on the disk under test
// (ROWLENS_BENCH_DIR when set, else /tmp) and removed with everything in it
// when the program ends, so that every file a benchmark writes lands on the
// disk being measured and nothing is left behind.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace bench {

class BenchFolder {
 public:
  BenchFolder() : Path_(MakeUnique()) {}
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  ~BenchFolder() {
    std::error_code ignored;  // a folder that cannot go is no reason to fail a finished run
    std::filesystem::remove_all(Path_, ignored);
  }

  const std::string& Path() const { return Path_; }
  std::string File(const std::string& name) const { return Path_ + "/" + name; }

 private:
  // A new folder of a unique name, so that runs side by side never share files.
  static std::string MakeUnique() {
    const char* env = std::getenv("ROWLENS_BENCH_DIR");
    const std::string base = env ? env : "/tmp";
    std::string path = base + "/rowlens-bench-XXXXXX";
    if (!::mkdtemp(path.data())) throw std::runtime_error("cannot make a scratch folder in " + base);
    return path;
  }

  std::string Path_;
};

// The one folder of this program, made on first use. As a function-local
// static it outlives every static made after it, so files still open in
// such objects are closed before the folder goes.
inline BenchFolder& Folder() {
  static BenchFolder folder;
  return folder;
}

}  // namespace bench
