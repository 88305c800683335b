// Late-bound automation: create an out-of-process server by its ProgID and drive it by
// member names (IDispatch on Windows). Texts crossing this interface are UTF-8.
//
// The converter works only against `Automation` and `AutoObject`, so tests can stand a
// scripted server in for the system's one. The POSIX backend has no automation servers:
// every ProgID is unknown and every creation fails.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace plat {

class AutoObject;

// One argument or result of a late-bound call.
struct AutoValue {
  enum class Kind { Empty, Bool, Int, Real, Text, Object };
  Kind kind = Kind::Empty;
  bool boolean = false;
  int64_t integer = 0;
  double real = 0;
  std::string text;  // UTF-8
  std::shared_ptr<AutoObject> object;

  static AutoValue Bool(bool v) { AutoValue a; a.kind = Kind::Bool; a.boolean = v; return a; }
  static AutoValue Int(int64_t v) { AutoValue a; a.kind = Kind::Int; a.integer = v; return a; }
  static AutoValue Real(double v) { AutoValue a; a.kind = Kind::Real; a.real = v; return a; }
  static AutoValue Text(std::string v) { AutoValue a; a.kind = Kind::Text; a.text = std::move(v); return a; }
  static AutoValue Object(std::shared_ptr<AutoObject> v) {
    AutoValue a;
    a.kind = Kind::Object;
    a.object = std::move(v);
    return a;
  }

  // The value as text: integers in decimal, reals with up to 15 significant digits and a
  // "." separator, booleans as "True"/"False", empty as "". Throws AutomationError for an object.
  inline std::string ToText() const;
  // The object the value refers to; throws AutomationError when it is not an object.
  inline std::shared_ptr<AutoObject> AsObject() const;
};

// A failed automation call. The message is the server's description of its failure or the
// system's text for the result code.
class AutomationError : public std::runtime_error {
 public:
  AutomationError(int32_t code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int32_t code() const { return code_; }

 private:
  int32_t code_;
};

inline std::string AutoValue::ToText() const {
  char buf[64];
  switch (kind) {
    case Kind::Empty: return {};
    case Kind::Bool: return boolean ? "True" : "False";
    case Kind::Int: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(integer)); return buf;
    case Kind::Real: std::snprintf(buf, sizeof buf, "%.15g", real); return buf;
    case Kind::Text: return text;
    case Kind::Object: break;
  }
  throw AutomationError(static_cast<int32_t>(0x80020005), "Could not convert variant of type (Dispatch) into type (String)");
}

inline std::shared_ptr<AutoObject> AutoValue::AsObject() const {
  if (kind != Kind::Object || !object)
    throw AutomationError(static_cast<int32_t>(0x80020005), "Variant does not reference an automation object");
  return object;
}

// An object of an automation server, reached by member names.
class AutoObject {
 public:
  virtual ~AutoObject() = default;
  // Reads a property (or calls a member without arguments) and returns its value.
  virtual AutoValue Get(const std::string& name) = 0;
  // Writes a property.
  virtual void Put(const std::string& name, const AutoValue& value) = 0;
  // Calls a method with positional arguments, first argument first.
  virtual AutoValue Call(const std::string& name, const std::vector<AutoValue>& args) = 0;
};

struct ClassId {
  uint8_t bytes[16]{};
};

struct CreateResult {
  int32_t code = 0;                    // the system's result code of the creation
  std::shared_ptr<AutoObject> object;  // null when the creation failed
};

// Class contexts of a creation.
inline constexpr uint32_t kContextLocalServer = 0x4;
inline constexpr uint32_t kContextActivate64BitServer = 0x80000;
inline constexpr uint32_t kContextActivate32BitServer = 0x40000;

class Automation {
 public:
  virtual ~Automation() = default;
  // Resolves a ProgID to its class id; false when it is not registered.
  virtual bool ClassIdFromProgId(const std::string& progId, ClassId& id) = 0;
  // Creates an instance of the class in the given class context, asking for its dispatch interface.
  virtual CreateResult Create(const ClassId& id, uint32_t context) = 0;
  // The system's message text for a result code, exactly as the system gives it (trailing
  // line break included); empty when the system has no text for the code.
  virtual std::string ResultText(int32_t code) = 0;
};

// Enters the single-threaded automation apartment for the calling thread (never left).
void EnterAutomationApartment();

// The system's automation servers.
Automation& SystemAutomation();

}  // namespace plat
