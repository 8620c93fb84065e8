#include "base/qbllbase_portal.h"

#include "base/qbllthrd_pools.h"

namespace {

// Lets `count` counted waiters through. A gate holds at most 50 unclaimed
// permits; readers that have been counted but have not reached their wait
// yet do not claim theirs, so with many of them a single release can be
// refused. They need no padlock to reach the gate, so releasing in steps
// while they arrive always finishes.
void ReleaseAll(TqbSemaphore& gate, int32_t count) {
  if (gate.Release(count)) return;
  while (count > 0) {
    if (gate.Release(1)) --count; else std::this_thread::yield();
  }
}

}  // namespace

TqbReadWritePortal::TqbReadWritePortal()
    : readerGate_(QBSemaphorePool().Take()), writerGate_(QBSemaphorePool().Take()) {}

TqbReadWritePortal::~TqbReadWritePortal() {
  QBSemaphorePool().Return(std::move(readerGate_));
  QBSemaphorePool().Return(std::move(writerGate_));
}

void TqbReadWritePortal::BeginRead() {
  const std::thread::id me = std::this_thread::get_id();
  {
    TqbPadlockGuard hold(padlock_);
    if (writerActive_ && writer_ == me) {
      ++writerReads_;
      return;
    }
    if (!writerActive_ && waitingWriters_ == 0) {
      ++activeReaders_;
      return;
    }
    ++waitingReaders_;
  }
  // The writer that lets us in has already counted us as active.
  readerGate_->Wait();
}

void TqbReadWritePortal::BeginWrite() {
  const std::thread::id me = std::this_thread::get_id();
  {
    TqbPadlockGuard hold(padlock_);
    if (writerActive_ && writer_ == me) {
      ++writerWrites_;
      return;
    }
    if (!writerActive_ && activeReaders_ == 0) {
      writerActive_ = true;
      writer_ = me;
      writerReads_ = 0;
      writerWrites_ = 1;
      return;
    }
    ++waitingWriters_;
  }
  // Whoever lets us in has already set the writer active on our behalf.
  writerGate_->Wait();
  TqbPadlockGuard hold(padlock_);
  writer_ = me;
  writerReads_ = 0;
  writerWrites_ = 1;
}

void TqbReadWritePortal::EndRead() {
  TqbPadlockGuard hold(padlock_);
  if (writerActive_ && writer_ == std::this_thread::get_id()) {
    --writerReads_;
    return;
  }
  if (activeReaders_ > 0) --activeReaders_;
  if (activeReaders_ == 0 && waitingWriters_ > 0) WakeOneWriter();
}

void TqbReadWritePortal::EndWrite() {
  TqbPadlockGuard hold(padlock_);
  if (writer_ == std::this_thread::get_id() && --writerWrites_ > 0) return;
  writerActive_ = false;
  writer_ = std::thread::id();
  if (waitingReaders_ > 0) {
    const int32_t admitted = waitingReaders_;
    activeReaders_ += admitted;
    waitingReaders_ = 0;
    ReleaseAll(*readerGate_, admitted);
  } else if (waitingWriters_ > 0) {
    WakeOneWriter();
  }
}

void TqbReadWritePortal::WakeOneWriter() {
  --waitingWriters_;
  writerActive_ = true;
  writerGate_->Release(1);
}

TqbReadWritePortal::TState TqbReadWritePortal::State() const {
  TqbPadlockGuard hold(padlock_);
  return {activeReaders_, waitingReaders_, waitingWriters_, writerActive_};
}

bool TqbReadWritePortal::IsWriter() const {
  TqbPadlockGuard hold(padlock_);
  return writerActive_ && writer_ == std::this_thread::get_id();
}
