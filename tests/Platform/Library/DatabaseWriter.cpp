// A program of its own on a database file, for the tests that need another
// process on it:
//   DatabaseWriter write FILE   writes rows into table Stream (a connection
//                               that flushes beside its loop), one a commit,
//                               and prints each row's number once its commit
//                               has returned, until it is killed;
//   DatabaseWriter lock FILE exclusive|immediate
//                               holds that transaction on the file with a
//                               connection of its own, prints "locked", and
//                               ends it ("released") when its input ends.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Library/Database.h"

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "write") == 0) {
    auto db = kzq::New<kzq::SQLiteDatabase>();
    db->SetDatabaseFile(kzq::New<kzq::FolderItem>(argv[2]));
    db->SetFlushBeside(true);
    if (!db->CreateDatabaseFile()) {
      std::fprintf(stderr, "%s\n", db->ErrorMessage().ToUTF8().c_str());
      return 1;
    }
    db->SQLExecute("CREATE TABLE IF NOT EXISTS Stream (n INTEGER PRIMARY KEY, pad BLOB)");
    auto last = db->SQLSelect("SELECT coalesce(max(n), 0) FROM Stream");
    if (!last) return 1;
    int64_t n = last->IdxField(1)->Int64Value();
    auto insert = db->Prepare("INSERT INTO Stream VALUES (?, randomblob(3000))");
    while (true) {
      insert->SQLExecute({kzq::Variant(++n)});
      if (db->Error()) {
        std::fprintf(stderr, "%s\n", db->ErrorMessage().ToUTF8().c_str());
        return 1;
      }
      std::printf("%lld\n", static_cast<long long>(n));
      std::fflush(stdout);
    }
  }
  if (argc >= 4 && std::strcmp(argv[1], "lock") == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
    sqlite3_busy_timeout(db, 5000);
    const std::string begin = std::string("BEGIN ") + (std::strcmp(argv[3], "exclusive") == 0 ? "EXCLUSIVE" : "IMMEDIATE");
    if (sqlite3_exec(db, begin.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
      return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    std::printf("released\n");
    std::fflush(stdout);
    sqlite3_close(db);
    return 0;
  }
  std::fprintf(stderr, "usage: DatabaseWriter write FILE | lock FILE exclusive|immediate\n");
  return 2;
}
