#include "qbtool_scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/qbdbbase.h"

namespace {

constexpr char kPrefix[] = "qbtool-";
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The folder a signal handler removes: written before the handlers are
// installed, cleared before the folder goes by other means. A fixed buffer,
// since a handler may use nothing that allocates.
char g_path[4096];
std::atomic<bool> g_armed{false};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

std::string TempBase() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : base.string();
}

// Removes the files of the folder and the folder itself with system calls
// only, as a signal handler must. The engine keeps no subfolders there.
void RemoveFolderSignalSafe(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char buffer[4096];
    for (;;) {
      const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        // linux_dirent64: inode, offset, record length, type, name.
        unsigned short length = 0;
        std::memcpy(&length, buffer + at + 16, sizeof length);
        const char* name = buffer + at + 19;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) ::unlinkat(fd, name, 0);
        at += length;
      }
    }
    ::close(fd);
  }
  ::rmdir(path);
}

void OnSignal(int signal) {
  if (g_armed.exchange(false)) RemoveFolderSignalSafe(g_path);
  // Then the signal does what it would have done.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void OnExit() {
  if (g_armed.exchange(false)) RemoveFolderSignalSafe(g_path);
}

void Arm(const std::string& path) {
  if (path.size() >= sizeof g_path) return;  // mkdtemp never makes one that long
  std::memcpy(g_path, path.c_str(), path.size() + 1);
  static const bool atExit = std::atexit(OnExit) == 0;
  (void)atExit;
  g_armed.store(true);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    struct sigaction previous {};
    ::sigaction(kSignals[i], nullptr, &previous);
    g_previous[i] = previous;
    // A signal the caller ignores (nohup) stays ignored.
    if (previous.sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
  }
}

void Disarm() {
  g_armed.store(false);
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
}

// The process id in "qbtool-<pid>-XXXXXX", or 0 when the name is not one.
pid_t OwnerOf(const std::string& name) {
  if (name.rfind(kPrefix, 0) != 0) return 0;
  const size_t start = std::strlen(kPrefix), dash = name.find('-', start);
  if (dash == std::string::npos || dash == start || name.size() - dash - 1 != 6) return 0;
  pid_t pid = 0;
  for (size_t i = start; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

}  // namespace

int QbtoolRemoveStaleScratchFolders(const std::string& base) {
  int removed = 0;
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const pid_t pid = OwnerOf(name);
    if (pid <= 0 || pid == ::getpid()) continue;
    // A live process, or one of another user (EPERM), keeps its folder.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    const std::string path = base + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (!ec) ++removed;
  }
  ::closedir(dir);
  return removed;
}

TQbtoolScratchFolder::TQbtoolScratchFolder() {
  const std::string base = TempBase();
  QbtoolRemoveStaleScratchFolders(base);
  std::string pattern = base + "/" + kPrefix + std::to_string(::getpid()) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw EqbDatabaseError::CreateWithText("cannot create a temporary folder in " + base);
  path_ = pattern;
  Arm(path_);
}

TQbtoolScratchFolder::~TQbtoolScratchFolder() {
  Disarm();
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}
