#pragma once
// TqbReadWritePortal: a reader/writer lock.
//
// Many readers or one writer. When a writer ends, the readers waiting at
// that moment are let in before any waiting writer; a reader that arrives
// while a writer is active or waiting queues behind it. The writer may take
// the read or the write side again while it holds the portal. Waits have no
// time limit.
#include <cstdint>
#include <memory>
#include <thread>

#include "base/qbllbase_padlock.h"
#include "base/qbllthrd_sync.h"

class TqbReadWritePortal {
 public:
  TqbReadWritePortal();
  ~TqbReadWritePortal();
  TqbReadWritePortal(const TqbReadWritePortal&) = delete;
  TqbReadWritePortal& operator=(const TqbReadWritePortal&) = delete;

  void BeginRead();
  void EndRead();
  void BeginWrite();
  void EndWrite();

  // A consistent snapshot of the counters, for diagnostics and tests.
  struct TState {
    int32_t ActiveReaders, WaitingReaders, WaitingWriters;
    bool WriterActive;
  };
  TState State() const;
  bool IsWriter() const;

 private:
  // Hands the portal to one waiting writer; called under padlock_ with no
  // reader active and writers waiting.
  void WakeOneWriter();

  std::unique_ptr<TqbSemaphore> readerGate_;
  std::unique_ptr<TqbSemaphore> writerGate_;
  mutable TqbPadlock padlock_;
  // All below change only under padlock_. Invariants: writerActive_ implies
  // activeReaders_ == 0; waiting counts are threads that have committed to a
  // wait on their gate and have not yet been let through.
  int32_t activeReaders_ = 0;
  int32_t waitingReaders_ = 0;
  int32_t waitingWriters_ = 0;
  bool writerActive_ = false;
  std::thread::id writer_{};
  int32_t writerReads_ = 0;
  int32_t writerWrites_ = 0;
};

// Holds the read side of a portal, or of anything with BeginRead/EndRead
// (thread lists, thread hashes), for the guard's lifetime.
template <class Lockable>
class TqbReadGuard {
 public:
  explicit TqbReadGuard(Lockable& lock) : lock_(lock) { lock_.BeginRead(); }
  ~TqbReadGuard() { lock_.EndRead(); }
  TqbReadGuard(const TqbReadGuard&) = delete;
  TqbReadGuard& operator=(const TqbReadGuard&) = delete;

 private:
  Lockable& lock_;
};

// Holds the write side, like TqbReadGuard.
template <class Lockable>
class TqbWriteGuard {
 public:
  explicit TqbWriteGuard(Lockable& lock) : lock_(lock) { lock_.BeginWrite(); }
  ~TqbWriteGuard() { lock_.EndWrite(); }
  TqbWriteGuard(const TqbWriteGuard&) = delete;
  TqbWriteGuard& operator=(const TqbWriteGuard&) = delete;

 private:
  Lockable& lock_;
};
