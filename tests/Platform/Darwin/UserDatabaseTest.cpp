/*
 * Checks lookups of root by number and by name, lookups of users that do not exist, and a walk
 * over the whole database. A walk has a fixed order: RewindUsers, then NextUser until it returns
 * false, then CloseUsers.
 */
#include "Darwin/UserDatabase.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using namespace kzq::darwin;

void ExpectBSDExtrasEmpty(const UserEntry& entry) {
  EXPECT_STREQ(entry.loginClass, "");
  EXPECT_EQ(entry.passwordChangeTime, 0);
  EXPECT_EQ(entry.accountExpireTime, 0);
}

TEST(UserDatabase, FindsTheSuperUserByIDAndByName) {
  UserEntry byID;
  ASSERT_TRUE(FindUserByID(0, byID));
  EXPECT_STREQ(byID.name, "root");
  EXPECT_EQ(byID.groupID, 0u);
  EXPECT_NE(std::strlen(byID.homeDirectory), 0u);
  EXPECT_NE(std::strlen(byID.shell), 0u);
  ExpectBSDExtrasEmpty(byID);

  UserEntry byName;
  ASSERT_TRUE(FindUserByName("root", byName));
  EXPECT_EQ(byName.userID, 0u);
  ExpectBSDExtrasEmpty(byName);
}

TEST(UserDatabase, UnknownUsersAreNotFoundAndLeaveTheEntry) {
  UserEntry entry;
  // This marker must survive all three failed lookups, which shows that an entry is filled in only
  // on success.
  entry.name = "kept";
  EXPECT_FALSE(FindUserByName("no-such-user-kzq", entry));
  EXPECT_FALSE(FindUserByID(0x7FFFFFF0u, entry));
  errno = 0;
  EXPECT_FALSE(FindUserByName(nullptr, entry));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_STREQ(entry.name, "kept");
}

TEST(UserDatabase, WalkVisitsEveryEntryOnEachRewind) {
  auto walk = [](int& count, bool& sawRoot) {
    count = 0;
    sawRoot = false;
    RewindUsers();
    UserEntry entry;
    while (NextUser(entry)) {
      ++count;
      if (entry.userID == 0 && std::string(entry.name) == "root") sawRoot = true;
      ExpectBSDExtrasEmpty(entry);
    }
    CloseUsers();
  };
  int first = 0;
  int second = 0;
  bool sawRoot = false;
  walk(first, sawRoot);
  EXPECT_TRUE(sawRoot);
  EXPECT_GE(first, 1);
  walk(second, sawRoot);
  // Equal counts show that the second walk began at the first entry again; one that went on from
  // the end would count 0.
  EXPECT_EQ(second, first);
}

}  // namespace
