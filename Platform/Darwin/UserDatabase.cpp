/*
 * Copies records of the C library's password database into UserEntry, one lookup or walk step at a
 * time, with null texts turned into "".
 */
#include "Darwin/UserDatabase.h"

#include <cerrno>
#include <pwd.h>

namespace kzq::darwin {
namespace {

const char* Text(const char* text) { return text != nullptr ? text : ""; }

bool Fill(const passwd* found, UserEntry& entry) {
  if (found == nullptr) return false;
  // Starts from the defaults, so a reused entry keeps no old values in fields not set below.
  UserEntry result;
  result.name = Text(found->pw_name);
  result.password = Text(found->pw_passwd);
  result.userID = found->pw_uid;
  result.groupID = found->pw_gid;
  result.fullName = Text(found->pw_gecos);
  result.homeDirectory = Text(found->pw_dir);
  result.shell = Text(found->pw_shell);
  entry = result;
  return true;
}

}  // namespace

bool FindUserByID(std::uint32_t userID, UserEntry& entry) noexcept {
  // Null means no such user or a failure; a cleared errno lets the caller tell them apart.
  errno = 0;
  return Fill(::getpwuid(userID), entry);
}

bool FindUserByName(const char* name, UserEntry& entry) noexcept {
  if (name == nullptr) {
    errno = EINVAL;
    return false;
  }
  errno = 0;
  return Fill(::getpwnam(name), entry);
}

void RewindUsers() noexcept { ::setpwent(); }

bool NextUser(UserEntry& entry) noexcept {
  errno = 0;
  return Fill(::getpwent(), entry);
}

void CloseUsers() noexcept { ::endpwent(); }

}  // namespace kzq::darwin
