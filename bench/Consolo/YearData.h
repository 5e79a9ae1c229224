// What a busy year of use leaves in Consolo's folder, for the bench's year
// attack: database.rsd filled with a year's rows and accounts, log.txt, the
// crash logs and an upload folder of many files.
//
// A full year (scale 1) holds, for each of the 365 days before today, about
// 2,700 rows of LogMessages, 550 of JavaScriptErrors, 550 of Exceptions and
// 2,700 of Messages (more on working days than at weekends, most in working
// hours, each row at a second of its own), which makes a database.rsd of
// about 900 MiB; 100,000 files in "uploads", 5,000 crash logs and a log.txt
// of 500 MB (the year's lines as Consolo writes them, after lines of the
// days before the year: the file is older than the database). A scale
// below 1 makes fewer of each (over the same 365 days); the accounts are a
// number of their own. The rows are written in the order of their time
// stamps, with texts of the sizes Consolo writes: log lines of a login,
// stacks of some twenty frames, messages of a few sentences. The data are
// the same for the same size (a fixed seed) but for their dates, which end
// yesterday.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kzq::bench {

// Raised whenever what BuildYear makes changes: data kept from before (the
// bench keeps them by size) are then made anew.
constexpr int kYearDataVersion = 1;

struct YearSize {
  double scale = 0.1;    // 1 is a full year's rows, files and log
  int accounts = 20000;  // besides the five Consolo makes
};

// The accounts the year adds are "user000001" and on (n from 1), each with
// a password of its own. About 1 in 100 is an administrator and 2 in 100
// are marked deleted.
std::string YearLogin(int n);
std::string YearPassword(const std::string& login);

// The name of the upload folder in Consolo's folder.
constexpr const char* kUploadFolder = "uploads";

// Fills the folder that holds a database.rsd Consolo made (and nothing
// else) with the year's data of that size: the rows go into database.rsd in
// one transaction, its indexes made again after them; log.txt, the crash
// logs and the upload folder are written beside it. Throws what failed.
void BuildYear(const std::filesystem::path& folder, const YearSize& size);

// Puts what BuildYear made in from into Consolo's folder to: copies of
// database.rsd and log.txt (Consolo writes to them), hard links of the crash
// logs and of the uploaded files. Throws what failed.
void PlaceYear(const std::filesystem::path& from, const std::filesystem::path& to);

// What a list viewer should show of the year's data: the table's rows, its
// newest row (its time stamp as the lists show it, "YYYY-MM-DD HH:MM", and
// the text of one cell), a search word (the login of its oldest row, so
// that the search reads the whole year) and the rows it finds (at most 100).
struct ViewerFacts {
  long rows = 0;
  std::string newestTime, newestText;
  std::string word;
  long found = 0;
};

// What the pages should show of the year's data in a database.rsd.
struct YearFacts {
  ViewerFacts scriptErrors, exceptions, log, messages;
  long accounts = 0, administrators = 0;  // not marked deleted
  long users = 0;                         // every row of Users
  std::string account;                    // the first of the year's that is not marked deleted
};

// Reads them from the database; throws when it cannot.
YearFacts ReadYearFacts(const std::filesystem::path& database);

}  // namespace kzq::bench
