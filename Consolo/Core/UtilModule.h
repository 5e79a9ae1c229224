// The small services every part of Consolo uses: text in UTF-8, the
// application log (the file "log.txt" beside the application and, on
// request, table LogMessages), the salted password hash, new per-user seeds
// and remember-me tokens, the names of a session's browser and platform, the
// record of an unhandled exception, byte counts as text, the check mark, and
// pictures served to every session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "Library/FolderItem.h"
#include "Library/RuntimeExceptions.h"
#include "Library/Text.h"
#include "Library/Timer.h"
#include "Web/WebPicture.h"

namespace kzq::consolo {

class Session;

// One line in log.txt (the message alone, UTF-8); with toDatabase also one
// row in LogMessages of the application's database, when it has one. The
// file is opened for appending on the first line that can open it and kept
// open while it is the file of that name: a log.txt moved away or removed is
// made anew by the next line. A line is in the file whole or not at all.
// When a line cannot be written, standard error says so once, and again,
// with the number of lines lost, when the file takes lines again. A line
// written with holdUntilWritten (the failed logins and their sums) is not
// lost then: it waits in memory (a bounded number of such lines) and goes
// to the file before any later line, as soon as the file takes it, tried
// again every few seconds.
void WriteLog(const String& message, bool toDatabase, bool holdUntilWritten = false);
// At the application's end: the lines that still wait go to the file, or,
// when it still cannot take them, to standard error.
void CloseLog();

// The text in UTF-8. Text without encoding is taken as UTF-8 when its bytes
// are valid UTF-8 and as ISO 8859-1 otherwise, so that no byte is lost; so
// is text marked UTF-8 whose bytes are not. Text in another encoding is
// converted. The log, the password hash and the database's texts take it.
String ToUTF8(const String& text);

// The password hash of table Users: the SHA-512 digest of the seed followed
// by the text, in UTF-8, as 128 upper-case hexadecimal digits.
String HashWithSeed(const String& text, const String& seed);
// A new UUID as 32 upper-case hexadecimal digits: a new account's seed.
String NewUUIDHex();

// A new remember-me token: 64 bytes of the system's cryptographic random
// generator as 128 upper-case hexadecimal digits.
String NewRememberMeToken();
// What table Users keeps of a remember-me token: its hash with an empty seed.
String RememberMeDigest(const String& token);
// Two hexadecimal digests compared without regard to letter case, in a time
// that depends only on their lengths.
bool SameDigest(const String& a, const String& b);

// The names of the session's browser and platform codes; "?" for a code not listed.
String BrowserName(const class Session& session);
String PlatformName(const class Session& session);
String BrowserNameOfCode(int32_t code);
String PlatformNameOfCode(int32_t code);

// A UTF-8 text kept as it is up to `bytes` bytes; a longer one cut on a
// character boundary and followed by "…" (U+2026), `bytes` bytes at most in
// all.
String CutUTF8(const String& utf8, size_t bytes);

// Arms the single-shot timer to run the action after `wait` (at least a
// millisecond), unless it is armed already; the timer is made on first use.
void ArmOnce(Ref<Timer>& timer, std::chrono::steady_clock::duration wait, std::function<void()> action);

// The text with every apostrophe removed.
String StripQuotes(const String& text);

// Records an exception that nobody handled: five log lines (the first and
// the last also in LogMessages) and one row in Exceptions, with the
// session's details when a session is given.
void ReportException(const RuntimeException& error, const class Session* session);

// A byte count as "zero bytes", "n bytes", "n.n KB", "n KB", ... "n GB".
String FormatByteSize(int64_t bytes);
// "✔" for true, the empty text for false.
String CheckMark(bool value);

// A picture read from a file and served to every session, with the file it
// was made from.
class CachedWebPicture : public WebPicture {
  KZQ_OBJECT(CachedWebPicture, WebPicture)
  explicit CachedWebPicture(const Ref<FolderItem>& file);
  Ref<FolderItem> File;
};

// The picture of a picture file, made on the first call for that file and
// returned again for every later call with the same file (the same path), as
// long as the file's size and modification date stay the same; a changed
// file is read anew. Raises as WebPicture's file constructor does.
Ref<CachedWebPicture> NewCachedWebPicture(const Ref<FolderItem>& file);

// ---- for tests ----
// Closes the log file, so that the next line opens it anew.
void CloseLogForTesting();

}  // namespace kzq::consolo
