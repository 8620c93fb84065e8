/*
 * Checks index editing in TqbPointerList and the handle rules of TqbHandleList, whose Delete
 * closes a file descriptor while Clear only forgets them. A pipe supplies two real descriptors.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "base/qbllbase.h"

namespace {

// fcntl with F_GETFD fails with -1 on a descriptor that is not open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(PointerList, GrowsAndEditsInPlace) {
  TqbPointerList list;
  int values[150];
  for (int& v : values) list.Add(&v);
  EXPECT_EQ(list.Count(), 150);
  EXPECT_EQ(list.Items(149), &values[149]);
  EXPECT_EQ(list.Items(150), nullptr);

  // Inserting at 0 shifts every entry, so values[0] moves to index 1; Remove then returns that
  // index.
  EXPECT_TRUE(list.Insert(0, nullptr));
  EXPECT_EQ(list.IndexOf(&values[0]), 1);
  EXPECT_EQ(list.Remove(&values[0]), 1);
  EXPECT_EQ(list.Items(1), &values[1]);
  EXPECT_TRUE(list.Delete(0));
  // With 149 entries left, index 150 is out of range for Delete, as 200 is for Insert.
  EXPECT_FALSE(list.Delete(150));
  EXPECT_FALSE(list.Insert(200, nullptr));
  EXPECT_EQ(list.Count(), 149);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(HandleList, DeleteClosesClearForgets) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  TqbHandleList list;
  list.Add(fds[0]);
  list.Add(fds[1]);
  EXPECT_EQ(list.IndexOf(fds[1]), 1);

  EXPECT_TRUE(list.Delete(0));
  EXPECT_FALSE(IsOpen(fds[0]));
  EXPECT_EQ(list.Items(0), fds[1]);
  // Past the end, Items gives InvalidHandle.
  EXPECT_EQ(list.Items(1), TqbHandleList::InvalidHandle);

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  // Clear left fds[1] open, so the test closes it itself.
  EXPECT_TRUE(IsOpen(fds[1]));
  ::close(fds[1]);
}

}  // namespace
