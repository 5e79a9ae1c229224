#include "CommaSeparatedValues.h"

#include <cstring>

namespace kzq {

namespace {

constexpr size_t kNone = std::string_view::npos;

// The first occurrence of a pattern at or after a position. It remembers its
// last answer: the text before that answer holds no occurrence, so a later
// search from a position not before the last one is answered without
// scanning again. Searching a line of many fields thus stays linear.
class Finder {
 public:
  Finder(std::string_view text, std::string_view pattern) : text_(text), pattern_(pattern) {}

  size_t Find(size_t from) {
    if (pattern_.empty() || from >= text_.size()) return kNone;
    if (known_ && from >= lastFrom_ && (lastFound_ == kNone || lastFound_ >= from)) return lastFound_;
    lastFrom_ = from;
    lastFound_ = text_.find(pattern_, from);
    known_ = true;
    return lastFound_;
  }

 private:
  std::string_view text_;
  std::string_view pattern_;
  bool known_ = false;
  size_t lastFrom_ = 0;
  size_t lastFound_ = kNone;
};

// The first place at or after `from` where `quote` stands twice in a row.
size_t FindPair(std::string_view bytes, std::string_view quote, size_t from) {
  const size_t q = quote.size();
  for (size_t p = bytes.find(quote, from); p != kNone; p = bytes.find(quote, p + 1)) {
    if (p + 2 * q > bytes.size()) return kNone;
    if (bytes.compare(p + q, q, quote) == 0) return p;
  }
  return kNone;
}

void Emit(FieldSink sink, void* context, std::string_view text, size_t from, size_t to) {
  sink(context, text.substr(from, to - from));
}

}  // namespace

void SplitFields(std::string_view text, std::string_view delimiter, std::string_view quote, FieldSink sink,
                 void* context) {
  const size_t t = text.size();
  const size_t d = delimiter.size();
  const size_t q = quote.size();
  Finder delimiters(text, delimiter);
  Finder quotes(text, quote);
  // Finding a doubled quote looks at the very next position, which the
  // forward-only finder may already have passed; it gets its own.
  Finder doubled(text, quote);

  size_t pos = 0;
  while (pos < t) {
    const size_t dp = delimiters.Find(pos);
    const size_t qp = quotes.Find(pos);

    if (dp == kNone) {
      // The last field: a quoted one ends at the first quote after the opening one.
      if (qp != kNone && qp + q < t) {
        const size_t c = quotes.Find(qp + q);
        if (c != kNone) {
          Emit(sink, context, text, qp + q, c);
          return;
        }
      }
      Emit(sink, context, text, pos, t);
      return;
    }

    if (qp == kNone || dp <= qp) {
      Emit(sink, context, text, pos, dp);
      pos = dp + d;
      continue;
    }

    // A quote opens before the delimiter: find its closing quote, passing over doubled ones.
    size_t s = qp + q;
    size_t c = kNone;
    while (s < t) {
      c = quotes.Find(s);
      if (c == kNone) break;
      const size_t n = c + q;
      if (n < t && doubled.Find(n) == n && n + q < t) {
        s = n + q;
        continue;
      }
      break;
    }

    if (c != kNone) {
      Emit(sink, context, text, qp + q, c);
      const size_t dp2 = delimiters.Find(c + q);
      pos = dp2 != kNone ? dp2 + d : c + q;
    } else {
      Emit(sink, context, text, pos, dp);
      pos = dp + d;
    }
  }
}

size_t CollapseDoubledQuotes(char* bytes, size_t length, std::string_view quote) {
  const size_t q = quote.size();
  if (q == 0 || bytes == nullptr) return length;
  // One pass: the bytes are copied down to a write position, and whenever the
  // written text ends in the quote twice, its second quote is taken back.
  // This is what removing the second quote of the first pair and searching
  // again from the start gives: the first pair ends first, the bytes before
  // the removed quote stay as they were and hold no pair that ends in them,
  // so the next pair ends among bytes still to be written.
  const size_t pair = 2 * q;
  const char last = quote[q - 1];
  size_t w = 0;
  for (size_t r = 0; r < length; ++r) {
    const char b = bytes[r];
    bytes[w++] = b;
    if (b == last && w >= pair && std::memcmp(bytes + w - q, quote.data(), q) == 0 &&
        std::memcmp(bytes + w - pair, quote.data(), q) == 0) {
      w -= q;
    }
  }
  return w;
}

bool HasDoubledQuote(std::string_view bytes, std::string_view quote) {
  return !quote.empty() && FindPair(bytes, quote, 0) != kNone;
}

std::vector<std::string> SplitCommaSeparatedValues(std::string_view text, std::string_view delimiter,
                                                   std::string_view quote) {
  std::vector<std::string> out;
  if (delimiter.empty() || text.empty()) {
    out.emplace_back(text);
    return out;
  }
  struct Context {
    std::vector<std::string>* out;
    std::string_view quote;
  } context{&out, quote};
  SplitFields(
      text, delimiter, quote,
      [](void* c, std::string_view field) {
        auto* ctx = static_cast<Context*>(c);
        std::string element(field);
        element.resize(CollapseDoubledQuotes(element.data(), element.size(), ctx->quote));
        ctx->out->push_back(std::move(element));
      },
      &context);
  return out;
}

}  // namespace kzq
