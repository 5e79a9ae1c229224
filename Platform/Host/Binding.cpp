#include "Host/Binding.h"

#include <cstdio>
#include <cstdlib>

namespace kzq {

namespace {

bool Compatible(ValueKind declared, ValueKind slot) {
  if (declared == slot) return true;
  // A Boolean is one byte: bool and unsigned char both carry it.
  if (declared == ValueKind::Boolean && slot == ValueKind::UInt8) return true;
  if (declared == ValueKind::UInt8 && slot == ValueKind::Boolean) return true;
  // Integer and UInt32 travel in the same 32 bits (Color included).
  if ((declared == ValueKind::Int32 || declared == ValueKind::UInt32) &&
      (slot == ValueKind::Int32 || slot == ValueKind::UInt32)) {
    return true;
  }
  if ((declared == ValueKind::Int64 || declared == ValueKind::UInt64) &&
      (slot == ValueKind::Int64 || slot == ValueKind::UInt64)) {
    return true;
  }
  // Texts and objects are handles, as is Ptr.
  if (declared == ValueKind::Text && slot == ValueKind::Pointer) return true;
  if (declared == ValueKind::Object && slot == ValueKind::Pointer) return true;
  if (declared == ValueKind::Pointer && (slot == ValueKind::Object)) return true;
  return false;
}

std::string Describe(const std::vector<ValueKind>& args, ValueKind result) {
  std::string s = "(";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i != 0) s += ", ";
    s += ValueKindName(args[i]);
  }
  s += ") as ";
  s += ValueKindName(result);
  return s;
}

}  // namespace

BoundMember BindMember(std::string_view key, const std::vector<ValueKind>& arguments, ValueKind result) {
  const Member* m = Host::Get().Find(key);
  if (m == nullptr || m->kind == MemberKind::Event || m->kind == MemberKind::Constant) {
    throw BindError("can't find plugin method " + std::string(key));
  }
  std::vector<ValueKind> args;
  ValueKind res = ValueKind::Void;
  SlotMode mode = SlotMode::Direct;
  switch (m->kind) {
    case MemberKind::Constructor:
    case MemberKind::Destructor:
      args = {ValueKind::Object};
      break;
    case MemberKind::PropertyGet:
      args = {ValueKind::Object};
      res = KindOfType(m->property.type, false);
      mode = SlotMode::Getter;
      break;
    case MemberKind::PropertySet:
      args = {ValueKind::Object, KindOfType(m->property.type, false)};
      mode = SlotMode::Setter;
      break;
    case MemberKind::FieldProperty:
      if (arguments.size() == 2) {
        if (!m->property.fieldSetter) throw BindError("property " + std::string(key) + " is read-only");
        args = {ValueKind::Object, KindOfType(m->property.type, false)};
        mode = SlotMode::FieldSet;
      } else {
        args = {ValueKind::Object};
        res = KindOfType(m->property.type, false);
        mode = SlotMode::FieldGet;
      }
      break;
    default: {
      auto d = ParseDeclaration(m->declaration);
      if (!d) throw BindError("the declaration of " + std::string(key) + " cannot be read");
      if (m->kind == MemberKind::Method || m->kind == MemberKind::ExtensionMethod) args.push_back(ValueKind::Object);
      for (const DeclarationParameter& p : d->parameters) {
        args.push_back(p.byRef ? ValueKind::Pointer : KindOfType(p.type.empty() ? "variant" : p.type, p.array));
      }
      res = KindOfType(d->resultType, d->resultArray);
      break;
    }
  }
  bool ok = args.size() == arguments.size() && (res == result || Compatible(res, result));
  for (size_t i = 0; ok && i < args.size(); ++i) ok = Compatible(args[i], arguments[i]);
  if (!ok) {
    throw BindError("plugin method " + std::string(key) + " takes " + Describe(args, res) + ", not " +
                    Describe(arguments, result));
  }
  return {m, mode};
}

void BindOrExit(const std::function<void()>& bindAll) {
  try {
    bindAll();
  } catch (const BindError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::fflush(stderr);
    std::exit(1);
  }
}

}  // namespace kzq
