// Late-bound automation over COM: CoCreateInstance for IDispatch, then GetIDsOfNames and
// Invoke by member name.
#include "platform/automation.h"

#include <windows.h>
#include <oleauto.h>

#include <cstring>
#include <string>
#include <vector>

namespace plat {
namespace {

// Converts in two passes, the first only measuring. Empty text returns early because the system
// call treats a length of 0 as an error. The explicit length keeps embedded zeros and leaves the
// terminator out of the count.
std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const wchar_t* w, size_t len) {
  if (len == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), s.data(), n, nullptr, nullptr);
  return s;
}

// COM treats a null BSTR as an empty string. The length comes from the BSTR's own prefix, so text
// after an embedded zero survives.
std::string BstrText(BSTR b) { return b ? Narrow(b, SysStringLen(b)) : std::string(); }

// The system's text for a result code, trailing line break kept.
std::string SystemText(int32_t code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer through the buffer argument, hence the cast,
  // and the caller must release it with LocalFree. IGNORE_INSERTS is needed because messages may
  // contain %1 placeholders and no arguments are supplied.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n && buf ? Narrow(buf, n) : std::string();
  if (buf) LocalFree(buf);
  return text;
}

// The message of a failed call: the system's text without its trailing blanks and full stop.
std::string FailureMessage(int32_t code) {
  // "Access is denied." followed by a line break becomes "Access is denied", ready to be embedded
  // in a longer message.
  std::string text = SystemText(code);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) text.pop_back();
  // A code without a system text still has to give a readable message: -2147221005 prints as "OLE
  // error 800401F3".
  if (text.empty()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "OLE error %08lX", static_cast<unsigned long>(code));
    text = buf;
  }
  return text;
}

class DispatchObject;

// Holds the VARIANTs of one call's arguments, in the reverse order that Invoke expects.
class ArgumentList {
 public:
  explicit ArgumentList(const std::vector<AutoValue>& args);
  // Releases what the constructor put into the VARIANTs: the allocated BSTRs and the extra
  // reference on each object argument. The list must therefore outlive the Invoke call that reads
  // it.
  ~ArgumentList() {
    for (auto& v : vars_) VariantClear(&v);
  }
  VARIANT* data() { return vars_.empty() ? nullptr : vars_.data(); }
  UINT size() const { return static_cast<UINT>(vars_.size()); }

 private:
  std::vector<VARIANT> vars_;
};

// Wraps one IDispatch pointer. Get, Put and Call all go through Invoke, which resolves the name,
// packs the arguments, makes the call and turns a failure into an AutomationError.
class DispatchObject : public AutoObject {
 public:
  explicit DispatchObject(IDispatch* d) : d_(d) {}  // takes over one reference
  ~DispatchObject() override { d_->Release(); }
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  IDispatch* get() const { return d_; }

  AutoValue Get(const std::string& name) override {
    // Both flags are passed because a late-bound caller cannot tell whether the server implements
    // the name as a property or as a method without arguments.
    return Invoke(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, false);
  }
  void Put(const std::string& name, const AutoValue& value) override {
    Invoke(name, DISPATCH_PROPERTYPUT, {value}, true);
  }
  AutoValue Call(const std::string& name, const std::vector<AutoValue>& args) override {
    return Invoke(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, false);
  }

 private:
  // Asks the object for the member's id on each call; nothing is cached. An unknown name throws
  // here, before any argument is converted.
  DISPID Lookup(const std::string& name) {
    std::wstring wide = Widen(name);
    LPOLESTR names[1] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = d_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) throw AutomationError(hr, "Method '" + name + "' not supported by automation object");
    return id;
  }

  AutoValue Invoke(const std::string& name, WORD flags, const std::vector<AutoValue>& args, bool put) {
    DISPID id = Lookup(name);
    ArgumentList list(args);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    params.rgvarg = list.data();
    params.cArgs = list.size();
    // A property put must pass its new value as an argument named DISPID_PROPERTYPUT; servers
    // reject the call otherwise. Other calls have positional arguments only.
    if (put) {
      params.rgdispidNamedArgs = &named;
      params.cNamedArgs = 1;
    }
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO info{};
    UINT argError = 0;
    HRESULT hr = d_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, put ? nullptr : &result, &info, &argError);
    // The server raised its own error. It may postpone filling in the details, so the deferred
    // callback runs before they are read. The three strings belong to the caller and are freed
    // once the description has been copied.
    if (hr == DISP_E_EXCEPTION) {
      if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
      std::string description = BstrText(info.bstrDescription);
      // A server may leave scode at 0, for instance when it reports through wCode; the general
      // exception code then stands in for it.
      int32_t code = info.scode ? info.scode : hr;
      SysFreeString(info.bstrSource);
      SysFreeString(info.bstrDescription);
      SysFreeString(info.bstrHelpFile);
      VariantClear(&result);
      while (!description.empty() && static_cast<unsigned char>(description.back()) <= ' ') description.pop_back();
      throw AutomationError(code, description.empty() ? FailureMessage(code) : description);
    }
    if (FAILED(hr)) {
      VariantClear(&result);
      throw AutomationError(hr, FailureMessage(hr));
    }
    // FromVariant copies text and takes its own reference to an object, so the result can be
    // cleared straight afterwards.
    AutoValue value = FromVariant(result);
    VariantClear(&result);
    return value;
  }

  static AutoValue FromVariant(VARIANT& v) {
    switch (V_VT(&v)) {
      case VT_EMPTY:
      case VT_NULL: return {};
      // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
      case VT_BOOL: return AutoValue::Bool(V_BOOL(&v) != VARIANT_FALSE);
      case VT_I1: return AutoValue::Int(V_I1(&v));
      case VT_I2: return AutoValue::Int(V_I2(&v));
      case VT_I4: return AutoValue::Int(V_I4(&v));
      case VT_INT: return AutoValue::Int(V_INT(&v));
      case VT_I8: return AutoValue::Int(V_I8(&v));
      case VT_UI1: return AutoValue::Int(V_UI1(&v));
      case VT_UI2: return AutoValue::Int(V_UI2(&v));
      case VT_UI4: return AutoValue::Int(V_UI4(&v));
      case VT_UINT: return AutoValue::Int(V_UINT(&v));
      case VT_R4: return AutoValue::Real(V_R4(&v));
      case VT_R8: return AutoValue::Real(V_R8(&v));
      case VT_BSTR: return AutoValue::Text(BstrText(V_BSTR(&v)));
      case VT_DISPATCH:
      case VT_UNKNOWN: {
        // Both types store an interface pointer that can be read as IUnknown. QueryInterface adds
        // the reference that the new DispatchObject takes over; an object without IDispatch, or a
        // null pointer, yields an empty value.
        IUnknown* unknown = V_UNKNOWN(&v);
        IDispatch* d = nullptr;
        if (unknown && SUCCEEDED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) && d)
          return AutoValue::Object(std::make_shared<DispatchObject>(d));
        return {};
      }
      // Types without a case of their own, such as dates and currency, become text. The invariant
      // locale keeps that text independent of the user's regional settings. What cannot be
      // converted gives an empty value.
      default: {
        VARIANT text;
        VariantInit(&text);
        AutoValue value;
        if (SUCCEEDED(VariantChangeTypeEx(&text, &v, LOCALE_INVARIANT, 0, VT_BSTR)))
          value = AutoValue::Text(BstrText(V_BSTR(&text)));
        VariantClear(&text);
        return value;
      }
    }
  }

  IDispatch* d_;
};

// Fills the list back to front: of three arguments, args[0] goes to vars_[2] and args[2] to
// vars_[0].
ArgumentList::ArgumentList(const std::vector<AutoValue>& args) : vars_(args.size()) {
  size_t n = args.size();
  for (size_t i = 0; i < n; ++i) {
    VARIANT& v = vars_[n - 1 - i];  // Invoke takes the last argument first
    VariantInit(&v);
    const AutoValue& a = args[i];
    switch (a.kind) {
      case AutoValue::Kind::Empty: break;
      case AutoValue::Kind::Bool:
        V_VT(&v) = VT_BOOL;
        V_BOOL(&v) = a.boolean ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      case AutoValue::Kind::Int:
        // Values within 32 bits travel as VT_I4. Larger ones, such as 3000000000, go as a double,
        // which holds whole numbers exactly up to 2^53.
        if (a.integer >= INT32_MIN && a.integer <= INT32_MAX) {
          V_VT(&v) = VT_I4;
          V_I4(&v) = static_cast<LONG>(a.integer);
        } else {
          V_VT(&v) = VT_R8;
          V_R8(&v) = static_cast<double>(a.integer);
        }
        break;
      case AutoValue::Kind::Real:
        V_VT(&v) = VT_R8;
        V_R8(&v) = a.real;
        break;
      case AutoValue::Kind::Text: {
        std::wstring w = Widen(a.text);
        V_VT(&v) = VT_BSTR;
        V_BSTR(&v) = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
        break;
      }
      case AutoValue::Kind::Object: {
        // Only a DispatchObject has an IDispatch to pass on; a null object or another
        // implementation is refused. AddRef gives the VARIANT its own reference, which
        // VariantClear later drops.
        auto* d = dynamic_cast<DispatchObject*>(a.object.get());
        if (!d) throw AutomationError(static_cast<int32_t>(DISP_E_TYPEMISMATCH), "Object of another automation layer");
        d->get()->AddRef();
        V_VT(&v) = VT_DISPATCH;
        V_DISPATCH(&v) = d->get();
        break;
      }
    }
  }
}

class ComAutomation : public Automation {
 public:
  bool ClassIdFromProgId(const std::string& progId, ClassId& id) override {
    std::wstring w = Widen(progId);
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(w.c_str(), &clsid))) return false;
    // The id holds the CLSID's bytes in memory order, and Create copies them back the same way. On
    // failure id stays untouched.
    std::memcpy(id.bytes, &clsid, sizeof clsid);
    return true;
  }

  // Failure is reported through r.code, not by an exception, and r.object then stays unset. On
  // success the new object takes over the reference that CoCreateInstance returned.
  CreateResult Create(const ClassId& id, uint32_t context) override {
    CLSID clsid;
    std::memcpy(&clsid, id.bytes, sizeof clsid);
    IDispatch* d = nullptr;
    CreateResult r;
    r.code = CoCreateInstance(clsid, nullptr, context, IID_IDispatch, reinterpret_cast<void**>(&d));
    if (r.code < 0) {
      if (d) d->Release();
    } else if (d) {
      r.object = std::make_shared<DispatchObject>(d);
    }
    return r;
  }

  std::string ResultText(int32_t code) override { return SystemText(code); }
};

}  // namespace

// Puts the calling thread into a single-threaded apartment. COM needs this on a thread before
// Create can work there.
void EnterAutomationApartment() { CoInitialize(nullptr); }

Automation& SystemAutomation() {
  static ComAutomation automation;
  return automation;
}

}  // namespace plat
