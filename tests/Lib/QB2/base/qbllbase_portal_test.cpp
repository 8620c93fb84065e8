#include <gtest/gtest.h>

#include "base/qbllbase.h"

namespace {

TEST(ReadWritePortal, WriterReentersForReadingAndWriting) {
  TqbReadWritePortal portal;
  portal.BeginWrite();
  portal.BeginRead();   // would wait for ever if the writer were not recognised
  portal.BeginWrite();
  portal.BeginRead();
  EXPECT_TRUE(portal.IsWriter());
  EXPECT_EQ(portal.State().ActiveReaders, 0) << "the writer's reads are its own";

  portal.EndRead();
  portal.EndWrite();
  portal.EndRead();
  EXPECT_TRUE(portal.State().WriterActive) << "one write level is still held";
  portal.EndWrite();
  EXPECT_FALSE(portal.State().WriterActive);
  EXPECT_FALSE(portal.IsWriter());

  // Free again for readers and a new writer.
  {
    TqbReadGuard a(portal);
    TqbReadGuard b(portal);
    EXPECT_EQ(portal.State().ActiveReaders, 2);
  }
  { TqbWriteGuard w(portal); EXPECT_TRUE(portal.IsWriter()); }
  EXPECT_FALSE(portal.State().WriterActive);
}

TEST(ReadWritePortal, UnbalancedEndReadDoesNotGoNegative) {
  TqbReadWritePortal portal;
  portal.EndRead();
  EXPECT_EQ(portal.State().ActiveReaders, 0);
  TqbWriteGuard w(portal);  // still free for a writer
  EXPECT_TRUE(portal.IsWriter());
}

TEST(Padlock, ReentrantWithCount) {
  TqbPadlock padlock;
  EXPECT_EQ(padlock.LockCount(), 0u);
  padlock.Unlock();  // not held: nothing to do
  padlock.Lock();
  {
    TqbPadlockGuard again(padlock);
    EXPECT_EQ(padlock.LockCount(), 2u);
  }
  EXPECT_TRUE(padlock.IsLockedByMe());
  padlock.Unlock();
  EXPECT_FALSE(padlock.IsLockedByMe());
  padlock.Unlock();
  EXPECT_TRUE(padlock.TryLock());
  padlock.Unlock();
}

}  // namespace
