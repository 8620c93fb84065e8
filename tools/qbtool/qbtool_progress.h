#pragma once
// A progress line on standard error for long work, drawn only when standard
// error is a terminal (a script's log gets no carriage-return noise) and at
// most a few times a second.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

class TQbtoolProgress {
 public:
  explicit TQbtoolProgress(std::string what) : What_(std::move(what)), Shown_(::isatty(2) == 1) {}
  ~TQbtoolProgress() { Done(); }
  TQbtoolProgress(const TQbtoolProgress&) = delete;
  TQbtoolProgress& operator=(const TQbtoolProgress&) = delete;

  // Cheap enough to call for every record.
  void Step(int64_t count, int64_t total = -1) {
    if (!Shown_ || (count & 1023) != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - Last_ < std::chrono::milliseconds(250)) return;
    Last_ = now;
    if (total > 0)
      std::fprintf(stderr, "\r%s: %lld of %lld records (%d%%)", What_.c_str(), static_cast<long long>(count),
                   static_cast<long long>(total), static_cast<int>(count * 100 / total));
    else
      std::fprintf(stderr, "\r%s: %lld records", What_.c_str(), static_cast<long long>(count));
    Drawn_ = true;
  }
  // Clears the line so that what follows starts on a clean one.
  void Done() {
    if (Drawn_) std::fprintf(stderr, "\r\033[K");
    Drawn_ = false;
  }

 private:
  std::string What_;
  bool Shown_;
  bool Drawn_ = false;
  std::chrono::steady_clock::time_point Last_{};
};
