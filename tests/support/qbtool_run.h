#pragma once
// Runs the built qbtool as a child process, as a user would, and collects
// its exit status and output. QBTOOL_PATH comes from the build.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "table_file.h"

namespace qbtool_test {

struct TRun {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out, err;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts qbtool with its standard input reading stdinFd, its output going
// to stdout.txt and stderr.txt of the folder, and `env` ("NAME=value")
// added to its environment; answers its process id. Sanitizer reports exit
// with their own status, so that they are never mistaken for a refusal
// (status 1).
inline pid_t StartQbtool(const table_test::ScratchFolder& folder, std::vector<std::string> args, int stdinFd,
                         const std::vector<std::string>& env = {}) {
  const std::string outPath = folder.File("stdout.txt"), errPath = folder.File("stderr.txt");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(stdinFd, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setenv("ASAN_OPTIONS", "exitcode=86", 1);
    ::setenv("UBSAN_OPTIONS", "exitcode=86:print_stacktrace=1", 1);
    for (const std::string& e : env) ::putenv(::strdup(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(QBTOOL_PATH)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(QBTOOL_PATH, argv.data());
    ::_exit(127);
  }
  return pid;
}

// Waits for a started qbtool and collects what it wrote. With a time limit
// (seconds), a run that takes longer is killed and reported with status -1
// (a hang, not a slow run: give it room).
inline TRun WaitQbtool(const table_test::ScratchFolder& folder, pid_t pid, int timeLimit = 0) {
  int wstatus = 0;
  if (timeLimit > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimit);
    while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wstatus, 0);
        break;
      }
      ::usleep(10000);
    }
  } else {
    ::waitpid(pid, &wstatus, 0);
  }
  TRun run;
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.out = Slurp(folder.File("stdout.txt"));
  run.err = Slurp(folder.File("stderr.txt"));
  return run;
}

// Runs qbtool to its end. Standard input reads stdinPath when one is
// given, else nothing.
inline TRun Qbtool(const table_test::ScratchFolder& folder, std::vector<std::string> args,
                   const std::string& stdinPath = "/dev/null", const std::vector<std::string>& env = {}) {
  const int in = ::open(stdinPath.c_str(), O_RDONLY);
  const pid_t pid = StartQbtool(folder, std::move(args), in, env);
  if (in >= 0) ::close(in);
  return WaitQbtool(folder, pid);
}

// The same within a time limit (seconds; see WaitQbtool).
inline TRun Qbtool(const table_test::ScratchFolder& folder, std::vector<std::string> args,
                   const std::string& stdinPath, int timeLimit) {
  const int in = ::open(stdinPath.c_str(), O_RDONLY);
  const pid_t pid = StartQbtool(folder, std::move(args), in);
  if (in >= 0) ::close(in);
  return WaitQbtool(folder, pid, timeLimit);
}

}  // namespace qbtool_test
