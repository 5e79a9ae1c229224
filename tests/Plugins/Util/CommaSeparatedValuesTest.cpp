// Splitting delimiter-separated text, without a host.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CommaSeparatedValues.h"

namespace {

using Fields = std::vector<std::string>;

std::string Show(const Fields& fields) {
  std::string s = "[";
  for (size_t i = 0; i < fields.size(); ++i) s += (i ? "|" : "") + fields[i];
  return s + "]";
}

struct Row {
  std::string text;
  std::string delimiter;
  std::string quote;
  Fields fields;
};

void Check(const Row& row) {
  const Fields got = kzq::SplitCommaSeparatedValues(row.text, row.delimiter, row.quote);
  EXPECT_EQ(got, row.fields) << "text <" << row.text << "> delimiter <" << row.delimiter << "> quote <" << row.quote
                             << ">: " << Show(got);
}

TEST(CommaSeparatedValues, PlainFields) {
  const Row rows[] = {
      {"a,b,c", ",", "'", {"a", "b", "c"}},
      {"a,,b", ",", "'", {"a", "", "b"}},
      {"a,b,", ",", "'", {"a", "b"}},
      {",", ",", "'", {""}},
      {",x", ",", "'", {"", "x"}},
      {",,", ",", "'", {"", ""}},
      {"abc", ",", "'", {"abc"}},
      {"", ",", "'", {""}},
      {"a,b", "", "'", {"a,b"}},
      {"", "", "", {""}},
  };
  for (const Row& row : rows) Check(row);
}

TEST(CommaSeparatedValues, QuotedFields) {
  const Row rows[] = {
      {"a,'b,c'", ",", "'", {"a", "b,c"}},
      {"'He said ''hi''',x", ",", "'", {"He said 'hi'", "x"}},
      // As the last field the first inner quote closes it.
      {"'He said ''hi'''", ",", "'", {"He said "}},
      {"ab'cd',ef", ",", "'", {"cd", "ef"}},
      {"'ab'xy,z", ",", "'", {"ab", "z"}},
      {"'ab'xy", ",", "'", {"ab"}},
      {"'a,b'x", ",", "'", {"a,b", "x"}},
      {"'ab,cd", ",", "'", {"'ab", "cd"}},
      {"'a''''b',x", ",", "'", {"a'b", "x"}},
      {"'',x", ",", "'", {"", "x"}},
      {"x,'y", ",", "'", {"x", "'y"}},
      {"a,b'c", ",", "'", {"a", "b'c"}},
      // What stands before an opening quote is dropped, even with an empty quoted part.
      {"a,b'',c", ",", "'", {"a", "", "c"}},
      // A doubled quote with only the delimiter after it leaves the field unclosed.
      {"'ab'',", ",", "'", {"'ab'"}},
      // A doubled quote that ends the text closes the field; its second quote starts the next.
      {"'a,b''", ",", "'", {"a,b", "'"}},
      // The default quote behaves the same.
      {"a,\"b,c\"", ",", "\"", {"a", "b,c"}},
      {"\"He said \"\"hi\"\"\",x", ",", "\"", {"He said \"hi\"", "x"}},
      {"\"ab,cd", ",", "\"", {"\"ab", "cd"}},
  };
  for (const Row& row : rows) Check(row);
}

TEST(CommaSeparatedValues, EmptyQuoteTurnsQuotingOff) {
  const Row rows[] = {
      {"a,'b,c'", ",", "", {"a", "'b", "c'"}},
      {"'x''y',z", ",", "", {"'x''y'", "z"}},
  };
  for (const Row& row : rows) Check(row);
}

TEST(CommaSeparatedValues, LongDelimitersAndQuotes) {
  const Row rows[] = {
      {"a;;b;c;;d", ";;", "'", {"a", "b;c", "d"}},
      {"a;b", ";;", "'", {"a;b"}},
      {"a;;;b", ";;", "'", {"a", ";b"}},
      {"a;;", ";;", "'", {"a"}},
      {"<<x,y>>,z", ",", "<<", {"<<x", "y>>", "z"}},
      {"%%a%%%%b%%,c", ",", "%%", {"a%%b", "c"}},
      // Multi-byte UTF-8 characters are matched as their byte sequences.
      {"\xC3\xA9" "a\xC2\xA7" "b", "\xC2\xA7", "'", {"\xC3\xA9" "a", "b"}},
  };
  for (const Row& row : rows) Check(row);
}

TEST(CommaSeparatedValues, RunsOfDoubledQuotesCollapseToOne) {
  const struct {
    std::string bytes;
    std::string quote;
    std::string collapsed;
  } rows[] = {
      {"a''b", "'", "a'b"},
      {"''''", "'", "'"},
      {"'''", "'", "'"},
      {"a'b", "'", "a'b"},
      {"x''y''z", "'", "x'y'z"},
      {"", "'", ""},
      {"ab''", "", "ab''"},
      // Self-overlapping quotes: each search starts again from the beginning.
      {"aaaaa", "aa", "aaa"},
      {"aaaaaaaa", "aa", "aa"},
      {"xababab", "ab", "xab"},
      {"abaabaaba", "aba", "aba"},
  };
  for (const auto& row : rows) {
    std::string buffer = row.bytes;
    buffer.resize(kzq::CollapseDoubledQuotes(buffer.data(), buffer.size(), row.quote));
    EXPECT_EQ(buffer, row.collapsed) << row.bytes << " quote " << row.quote;
  }
}

// Collapsing as a field's doubled quotes were always collapsed: find the first
// pair from the start, remove its second quote, and search again.
std::string CollapsedByRepeatedSearch(std::string bytes, const std::string& quote) {
  if (quote.empty()) return bytes;
  const std::string pair = quote + quote;
  for (size_t p = bytes.find(pair); p != std::string::npos && !bytes.empty(); p = bytes.find(pair)) {
    bytes.erase(p + quote.size(), quote.size());
  }
  return bytes;
}

TEST(CommaSeparatedValues, OnePassCollapseMatchesTheRepeatedSearch) {
  // Small alphabets, so that quotes, self-overlapping ones included, occur
  // often and in every arrangement.
  std::mt19937 random(69);
  const std::string quotes[] = {"'", "\"", "aa", "ab", "aba", "aab", "abab", "aaa", "<<", "ba"};
  for (const std::string& quote : quotes) {
    for (int round = 0; round < 3000; ++round) {
      const std::string alphabet = round % 2 ? quote + "x" : std::string("abx'\"<");
      std::string bytes(random() % 40, ' ');
      for (char& b : bytes) b = alphabet[random() % alphabet.size()];
      std::string buffer = bytes;
      buffer.resize(kzq::CollapseDoubledQuotes(buffer.data(), buffer.size(), quote));
      ASSERT_EQ(buffer, CollapsedByRepeatedSearch(bytes, quote)) << "bytes <" << bytes << "> quote <" << quote << ">";
    }
  }
}

TEST(CommaSeparatedValues, SplitMatchesFieldsCollapsedByTheRepeatedSearch) {
  std::mt19937 random(2144);
  const struct {
    std::string delimiter, quote;
  } kinds[] = {{",", "'"}, {",", "\""}, {";;", "'"}, {",", "aa"}, {",", "ab"}, {"a", "'"}};
  for (const auto& kind : kinds) {
    const std::string alphabet = "ab,;'\"";
    for (int round = 0; round < 2000; ++round) {
      std::string text(random() % 30, ' ');
      for (char& b : text) b = alphabet[random() % alphabet.size()];
      if (text.empty()) continue;
      Fields raw;
      kzq::SplitFields(
          text, kind.delimiter, kind.quote,
          [](void* c, std::string_view field) { static_cast<Fields*>(c)->emplace_back(field); }, &raw);
      for (std::string& field : raw) field = CollapsedByRepeatedSearch(field, kind.quote);
      ASSERT_EQ(kzq::SplitCommaSeparatedValues(text, kind.delimiter, kind.quote), raw)
          << "text <" << text << "> delimiter <" << kind.delimiter << "> quote <" << kind.quote << ">";
    }
  }
}

TEST(CommaSeparatedValues, ManyFieldsOnOneLine) {
  std::string text;
  Fields expected;
  for (int i = 0; i < 20000; ++i) {
    text += std::to_string(i) + ",";
    expected.push_back(std::to_string(i));
  }
  text += "'last,one'";
  expected.push_back("last,one");
  Check({text, ",", "'", expected});
}

}  // namespace
