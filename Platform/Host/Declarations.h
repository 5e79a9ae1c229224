// Declarations in the host language's syntax, such as
// "ValidateUUIDKZQ(UUID as string, mode as integer = 0) as string".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kzq {

struct DeclarationParameter {
  std::string name;
  std::string type;        // as written, without "()"
  bool array = false;      // "as string()"
  bool byRef = false;
  bool extends = false;    // the extended object of a class extension
  bool assigns = false;    // the assigned value of a setter
  bool paramArray = false;
  bool hasDefault = false;
  std::string defaultValue;
};

struct Declaration {
  std::string name;
  std::vector<DeclarationParameter> parameters;
  std::string resultType;  // empty for none
  bool resultArray = false;
  bool constant = false;   // "kName = value" or "kName as Type = value"
  std::string constantValue;
};

// Null when the text is not a declaration.
std::optional<Declaration> ParseDeclaration(std::string_view text);

// The kinds of value that cross the plug-in boundary.
enum class ValueKind { Void, Int32, UInt32, Int64, UInt64, Int16, UInt16, Int8, UInt8, Double, Single, Boolean, String, Text, Pointer, Object };

ValueKind KindOfType(std::string_view type, bool array);
const char* ValueKindName(ValueKind kind);

}  // namespace kzq
