/*
 * Splits the text of a declaration into name, parameters and result type, and maps type names to
 * the kinds of value passed. ParseDeclaration first decides whether the text is a constant, has a
 * parameter list or is a bare name, then sends each piece from SplitParameters through
 * ParseParameter. Result and parameter types both end in SplitType. The helpers pass views into
 * the caller's text, and copies are made when a Declaration is filled. A malformed part makes the
 * whole parse return null.
 */
#include "Host/Declarations.h"

#include "Host/CLocale.h"
#include "Host/Objects.h"

namespace kzq {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The word must be followed by white space, so a parameter that is itself named "byref", or one
// starting with "byrefs", is not taken for a modifier.
bool StartsWithWord(std::string_view s, std::string_view word) {
  if (s.size() <= word.size()) return false;
  return EqualsNoCase(s.substr(0, word.size()), word) && IsAsciiSpace(s[word.size()]);
}

// Finds " as " outside quotes, without regard to letter case; npos when none.
size_t FindAs(std::string_view s) {
  bool quoted = false;
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    if (s[i] == '"') quoted = !quoted;
    // The result is the position of the white space before "as", so callers add 4 to reach the
    // type: "UUID as string" gives 4, and the type starts at 8.
    if (!quoted && IsAsciiSpace(s[i]) && EqualsNoCase(s.substr(i + 1, 2), "as") &&
        i + 3 < s.size() && IsAsciiSpace(s[i + 3])) {
      return i;
    }
  }
  return std::string_view::npos;
}

size_t FindOutsideQuotes(std::string_view s, char c) {
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    // A doubled quote inside a string flips the state twice, so the text after it still counts as
    // quoted.
    if (s[i] == '"') quoted = !quoted;
    if (!quoted && s[i] == c) return i;
  }
  return std::string_view::npos;
}

// "string()" -> ("string", true)
void SplitType(std::string_view t, std::string& type, bool& array) {
  // One trailing pair of parentheses is removed, with or without a space before it. What remains
  // may be empty, which callers check where a type is required.
  t = Trim(t);
  array = false;
  if (t.size() >= 2 && t.substr(t.size() - 2) == "()") {
    array = true;
    t = Trim(t.substr(0, t.size() - 2));
  }
  type = std::string(t);
}

std::optional<DeclarationParameter> ParseParameter(std::string_view p) {
  DeclarationParameter out;
  p = Trim(p);
  // Modifiers may come in any order, so they are peeled off the front until none matches. "byval"
  // leaves no mark, as it is the same as having no modifier.
  for (;;) {
    if (StartsWithWord(p, "byref")) {
      out.byRef = true;
      p = Trim(p.substr(5));
    } else if (StartsWithWord(p, "byval")) {
      p = Trim(p.substr(5));
    } else if (StartsWithWord(p, "extends")) {
      out.extends = true;
      p = Trim(p.substr(7));
    } else if (StartsWithWord(p, "assigns")) {
      out.assigns = true;
      p = Trim(p.substr(7));
    } else if (StartsWithWord(p, "paramarray")) {
      out.paramArray = true;
      p = Trim(p.substr(10));
    } else {
      break;
    }
  }
  // The default is cut off before the search for "as", so its text cannot be mistaken for a type.
  // "mode as integer = 0" leaves "mode as integer" and the default "0".
  size_t eq = FindOutsideQuotes(p, '=');
  if (eq != std::string_view::npos) {
    out.hasDefault = true;
    out.defaultValue = std::string(Trim(p.substr(eq + 1)));
    p = Trim(p.substr(0, eq));
  }
  size_t as = FindAs(p);
  if (as == std::string_view::npos) {
    // "assigns value" alone, as the setter rewrite of a declaration without type makes it
    if (p.empty() || p.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    out.name = std::string(p);
    return out;
  }
  out.name = std::string(Trim(p.substr(0, as)));
  std::string_view t = Trim(p.substr(as + 4));
  bool nameArray = false;
  // The array mark may stand on the name as well: "values() as string" and "values as string()"
  // give the same result.
  if (out.name.size() >= 2 && out.name.substr(out.name.size() - 2) == "()") {
    nameArray = true;
    out.name.resize(out.name.size() - 2);
  }
  SplitType(t, out.type, out.array);
  out.array = out.array || nameArray;
  if (out.name.empty() || out.type.empty()) return std::nullopt;
  return out;
}

// Commas inside quotes or parentheses do not split, so a default such as "a,b" in quotes stays
// whole. Empty text still gives one empty part, and a trailing comma gives an empty last part,
// which ParseParameter rejects.
std::vector<std::string_view> SplitParameters(std::string_view s) {
  std::vector<std::string_view> parts;
  bool quoted = false;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(s.substr(start));
  return parts;
}

}  // namespace

std::optional<Declaration> ParseDeclaration(std::string_view text) {
  Declaration d;
  std::string_view s = Trim(text);
  if (s.empty()) return std::nullopt;
  size_t open = s.find('(');
  size_t eq = FindOutsideQuotes(s, '=');
  // An equals sign before the first parenthesis marks a constant. One after it belongs to a
  // parameter's default, as in "f(mode as integer = 0)".
  if (eq != std::string_view::npos && (open == std::string_view::npos || eq < open)) {
    // A constant: "kName = value" or "kName as Type = value".
    d.constant = true;
    d.constantValue = std::string(Trim(s.substr(eq + 1)));
    std::string_view head = Trim(s.substr(0, eq));
    size_t as = FindAs(head);
    if (as != std::string_view::npos) {
      SplitType(head.substr(as + 4), d.resultType, d.resultArray);
      head = Trim(head.substr(0, as));
    }
    d.name = std::string(head);
    return d.name.empty() ? std::nullopt : std::optional<Declaration>(d);
  }
  std::string_view rest;
  // A parenthesis after "as" belongs to an array type: in "names as string()" it does not open a
  // parameter list, so the text goes to the other branch.
  if (open != std::string_view::npos && (FindAs(s) == std::string_view::npos || open < FindAs(s))) {
    d.name = std::string(Trim(s.substr(0, open)));
    // The parameter list ends at the matching parenthesis.
    int depth = 0;
    bool quoted = false;
    size_t close = std::string_view::npos;
    // Depth is counted because a parameter can hold its own pair, as in "f(values() as string)",
    // where the first closing parenthesis is not the end of the list.
    for (size_t i = open; i < s.size(); ++i) {
      if (s[i] == '"') quoted = !quoted;
      if (quoted) continue;
      if (s[i] == '(') ++depth;
      if (s[i] == ')' && --depth == 0) {
        close = i;
        break;
      }
    }
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view params = Trim(s.substr(open + 1, close - open - 1));
    // Checked here because SplitParameters would return one empty part for "f()", and that would
    // fail the parse.
    if (!params.empty()) {
      for (std::string_view p : SplitParameters(params)) {
        auto parsed = ParseParameter(p);
        if (!parsed) return std::nullopt;
        d.parameters.push_back(*parsed);
      }
    }
    rest = Trim(s.substr(close + 1));
  } else {
    // Without "as" the position is npos, so the name takes the whole text and there is no result
    // type.
    size_t as = FindAs(s);
    d.name = std::string(Trim(s.substr(0, as)));
    rest = as == std::string_view::npos ? std::string_view() : Trim(s.substr(as));
  }
  // Rejects text with a keyword in front, such as "Function Foo()", whose name part would be
  // "Function Foo". Constants have already returned and do not pass this test.
  if (d.name.empty() || d.name.find(' ') != std::string::npos) return std::nullopt;
  if (!rest.empty()) {
    // After the name or the list nothing but a result type may follow, so "f() string" is
    // rejected.
    if (!(rest.size() > 3 && EqualsNoCase(rest.substr(0, 2), "as") && IsAsciiSpace(rest[2]))) {
      return std::nullopt;
    }
    SplitType(rest.substr(3), d.resultType, d.resultArray);
    if (d.resultType.empty()) return std::nullopt;
  }
  return d;
}

// Arrays are tested first and travel as objects whatever their element type. Names are compared
// without regard to case, an empty one means no value, and a name not listed here is taken for a
// class and gives Object.
ValueKind KindOfType(std::string_view type, bool array) {
  if (array) return ValueKind::Object;
  const std::string t = LowerCase(type);
  if (t.empty()) return ValueKind::Void;
  if (t == "integer" || t == "int32") return ValueKind::Int32;
  if (t == "uint32" || t == "color") return ValueKind::UInt32;
  if (t == "int64") return ValueKind::Int64;
  if (t == "uint64") return ValueKind::UInt64;
  if (t == "int16") return ValueKind::Int16;
  if (t == "uint16") return ValueKind::UInt16;
  if (t == "int8") return ValueKind::Int8;
  if (t == "uint8" || t == "byte") return ValueKind::UInt8;
  if (t == "double" || t == "currency") return ValueKind::Double;
  if (t == "single") return ValueKind::Single;
  if (t == "boolean") return ValueKind::Boolean;
  if (t == "string") return ValueKind::String;
  if (t == "text") return ValueKind::Text;
  if (t == "ptr") return ValueKind::Pointer;
  return ValueKind::Object;
}

// Not an exact inverse of KindOfType: several type names share a kind, so "Color" comes back as
// "UInt32" and "Byte" as "UInt8".
const char* ValueKindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::Void: return "nothing";
    case ValueKind::Int32: return "Integer";
    case ValueKind::UInt32: return "UInt32";
    case ValueKind::Int64: return "Int64";
    case ValueKind::UInt64: return "UInt64";
    case ValueKind::Int16: return "Int16";
    case ValueKind::UInt16: return "UInt16";
    case ValueKind::Int8: return "Int8";
    case ValueKind::UInt8: return "UInt8";
    case ValueKind::Double: return "Double";
    case ValueKind::Single: return "Single";
    case ValueKind::Boolean: return "Boolean";
    case ValueKind::String: return "String";
    case ValueKind::Text: return "Text";
    case ValueKind::Pointer: return "Ptr";
    case ValueKind::Object: return "object";
  }
  // Reached when the value is none of the enumerators, which a cast from a number can produce.
  return "?";
}

}  // namespace kzq
