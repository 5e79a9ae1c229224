// Entries of the password database with the BSD fields. Linux has no login
// classes and keeps no password-change or account-expiry time in this
// database: those read "" and 0.
//
// Like the C library's own calls, the texts of an entry live in storage that
// the next call on the database (from any thread) overwrites; copy what is
// kept. The walk (RewindUsers, NextUser, CloseUsers) uses the process-wide
// cursor of the C library.
#pragma once

#include <cstdint>

namespace kzq::darwin {

struct UserEntry {
  const char* name = "";
  const char* password = "";
  std::uint32_t userID = 0;
  std::uint32_t groupID = 0;
  std::int64_t passwordChangeTime = 0;  // always 0
  const char* loginClass = "";          // always ""
  const char* fullName = "";            // the comment field
  const char* homeDirectory = "";
  const char* shell = "";
  std::int64_t accountExpireTime = 0;   // always 0
};

// True with entry filled when the user exists; false otherwise (errno set
// when the database could not be read, 0 when there is no such user).
bool FindUserByID(std::uint32_t userID, UserEntry& entry) noexcept;
bool FindUserByName(const char* name, UserEntry& entry) noexcept;

// Walks every entry: RewindUsers to start, NextUser until it returns false,
// CloseUsers at the end.
void RewindUsers() noexcept;
bool NextUser(UserEntry& entry) noexcept;
void CloseUsers() noexcept;

}  // namespace kzq::darwin
