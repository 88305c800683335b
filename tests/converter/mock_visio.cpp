// A stand-in for the Visio automation server, for tests only: a local COM server registered
// as "Visio.Application" that converts by copying the source with a marker.
//
//   mock_visio /RegServer | /UnregServer     register in (remove from) HKLM\Software\Classes
//   mock_visio -Embedding                    serve one client (started by COM)
//
// Behaviour comes from the file named by MOCK_VISIO_STATE (lines key=value):
//   fail=N       the next N creations fail (the count is written back as it goes down)
//   code=HEX     the result code of a failed creation (default 80004005)
//   version=TXT  the Version property (default 16.0)
// Every creation and member call is appended as one UTF-8 line to <state file>.log.
#include <windows.h>
#include <oleauto.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// {6B1E3C9A-4F2D-4C1B-9E7A-2D5F8A0C1B33}
const CLSID kClsid = {0x6b1e3c9a, 0x4f2d, 0x4c1b, {0x9e, 0x7a, 0x2d, 0x5f, 0x8a, 0x0c, 0x1b, 0x33}};
// Has to spell the same id as kClsid: this text goes into the registry, the binary form to
// CoRegisterClassObject, and COM starts the program by one and waits for the other.
const wchar_t kClsidText[] = L"{6B1E3C9A-4F2D-4C1B-9E7A-2D5F8A0C1B33}";

DWORD g_cookie = 0;
// Counts living Object instances; the factory is not among them. The drop back to zero, not the
// initial zero, starts the shutdown timer.
LONG g_objects = 0;

// Ends the server shortly: the reply to the call being served has to leave first.
void EndSoon() { SetTimer(nullptr, 0, 300, nullptr); }

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Empty when the variable is unset or its value does not fit, as the call then returns 0 or the
// larger size needed. Callers take empty as no state file: defaults apply and nothing is logged.
std::wstring StatePath() {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(L"MOCK_VISIO_STATE", buf, 1024);
  return n && n < 1024 ? std::wstring(buf, n) : std::wstring();
}

// Starts from the defaults and lets the file override them, so CreateInstance finds these three
// keys even with no file. Of repeated keys the last line wins.
std::map<std::string, std::string> ReadState() {
  std::map<std::string, std::string> state{{"fail", "0"}, {"code", "80004005"}, {"version", "16.0"}};
  std::wstring path = StatePath();
  if (path.empty()) return state;
  std::ifstream in(path.c_str());
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq != std::string::npos) state[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return state;
}

// Rewrites the whole file from the map, so the defaults that ReadState filled in are written out
// too: a file with only fail=2 comes back with code and version lines as well.
void WriteState(const std::map<std::string, std::string>& state) {
  std::wstring path = StatePath();
  if (path.empty()) return;
  std::ofstream out(path.c_str(), std::ios::trunc);
  for (auto& [k, v] : state) out << k << '=' << v << '\n';
}

// Opens and closes the file for each line, so nothing waits in a buffer when the server ends, and
// appending lets successive server processes share one log.
void Log(const std::string& line) {
  std::wstring path = StatePath();
  if (path.empty()) return;
  std::ofstream out((path + L".log").c_str(), std::ios::app | std::ios::binary);
  out << line << '\n';
}

// The members of one kind of object: name -> dispatch id.
using Members = std::vector<std::wstring>;

// Late-bound base of the automation objects. A client turns a name into an id with GetIDsOfNames
// and passes it to Invoke, which checks the call's shape and hands the member's name to Put or
// Call of the derived class.
class Object : public IDispatch {
 public:
  explicit Object(const Members& members) : members_(members) { InterlockedIncrement(&g_objects); }
  virtual ~Object() {
    if (InterlockedDecrement(&g_objects) == 0) EndSoon();  // the client let go of everything
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1) return DISP_E_UNKNOWNNAME;
    for (size_t i = 0; i < members_.size(); ++i)
      if (_wcsicmp(names[0], members_[i].c_str()) == 0) {
        // Ids are positions plus one, because 0 is DISPID_VALUE, the default member: Visible,
        // second in Application, gets 2.
        ids[0] = static_cast<DISPID>(i + 1);
        return S_OK;
      }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* info, UINT*) override {
    if (id < 1 || static_cast<size_t>(id) > members_.size()) return DISP_E_MEMBERNOTFOUND;
    // The spelling from the member list, whatever case the client used, so the exact comparisons
    // in Put and Call hold.
    const std::wstring& name = members_[static_cast<size_t>(id - 1)];
    if (flags & DISPATCH_PROPERTYPUT) {
      // A property put names its value DISPID_PROPERTYPUT.
      if (params->cArgs != 1 || params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
        return DISP_E_PARAMNOTFOUND;
      return Put(name, params->rgvarg[0]);
    }
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    // Arguments arrive last first; hand them over first first.
    std::vector<VARIANT*> args;
    // OpenEx(path, 194) comes as rgvarg[0] = 194 and rgvarg[1] = path, and leaves as args[0] =
    // path.
    for (UINT i = params->cArgs; i > 0; --i) args.push_back(&params->rgvarg[i - 1]);
    // A client may pass no result. The value then lands here and VariantClear frees it, which for
    // Documents releases the new object instead of leaving it to hold the server open.
    VARIANT ignored;
    VariantInit(&ignored);
    HRESULT hr = Call(name, args, result ? result : &ignored, info);
    VariantClear(&ignored);
    return hr;
  }

 protected:
  virtual HRESULT Put(const std::wstring& name, VARIANT& value) = 0;
  virtual HRESULT Call(const std::wstring& name, const std::vector<VARIANT*>& args, VARIANT* result, EXCEPINFO* info) = 0;

  // The value is only logged, not kept. VARIANT_TRUE is -1, so a true Saved is logged as Saved=-1.
  static HRESULT PutBool(const std::wstring& name, VARIANT& value) {
    if (V_VT(&value) != VT_BOOL) return DISP_E_TYPEMISMATCH;
    Log(Utf8(name) + "=" + std::to_string(V_BOOL(&value)));
    return S_OK;
  }
  // The client reads the text from EXCEPINFO on DISP_E_EXCEPTION and frees the two strings itself;
  // without a place for them only the code goes back.
  static HRESULT Raise(EXCEPINFO* info, const wchar_t* description) {
    if (info) {
      *info = EXCEPINFO{};
      info->bstrSource = SysAllocString(L"Visio");
      info->bstrDescription = SysAllocString(description);
      info->scode = E_FAIL;
    }
    return DISP_E_EXCEPTION;
  }
  // Passes on the reference the object was created with (refs_ starts at 1), so there is no AddRef
  // here.
  static void Return(VARIANT* result, IDispatch* object) {
    V_VT(result) = VT_DISPATCH;
    V_DISPATCH(result) = object;
  }

 private:
  Members members_;
  LONG refs_ = 1;
};

class Document : public Object {
 public:
  explicit Document(std::wstring source) : Object({L"SaveAs", L"Saved"}), source_(std::move(source)) {}

 protected:
  HRESULT Put(const std::wstring& name, VARIANT& value) override {
    return name == L"Saved" ? PutBool(name, value) : DISP_E_MEMBERNOTFOUND;
  }
  HRESULT Call(const std::wstring& name, const std::vector<VARIANT*>& args, VARIANT*, EXCEPINFO* info) override {
    if (name != L"SaveAs") return DISP_E_MEMBERNOTFOUND;
    if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
    if (V_VT(args[0]) != VT_BSTR) return DISP_E_TYPEMISMATCH;
    std::wstring target(V_BSTR(args[0]), SysStringLen(V_BSTR(args[0])));
    Log("SaveAs " + Utf8(target));
    std::ifstream in(source_.c_str(), std::ios::binary);
    std::ofstream out(target.c_str(), std::ios::binary | std::ios::trunc);
    if (!out) return Raise(info, L"Не удалось сохранить файл.");
    out << "VSDX:" << in.rdbuf();
    return S_OK;
  }

 private:
  std::wstring source_;
};

class Documents : public Object {
 public:
  Documents() : Object({L"OpenEx"}) {}

 protected:
  HRESULT Put(const std::wstring&, VARIANT&) override { return DISP_E_MEMBERNOTFOUND; }
  // The name needs no check, since OpenEx is the only member Invoke can let through. Types must
  // match exactly: nothing is converted, and the flags are only logged.
  HRESULT Call(const std::wstring&, const std::vector<VARIANT*>& args, VARIANT* result, EXCEPINFO* info) override {
    if (args.size() != 2) return DISP_E_BADPARAMCOUNT;
    if (V_VT(args[0]) != VT_BSTR || V_VT(args[1]) != VT_I4) return DISP_E_TYPEMISMATCH;
    std::wstring path(V_BSTR(args[0]), SysStringLen(V_BSTR(args[0])));
    Log("OpenEx " + Utf8(path) + " " + std::to_string(V_I4(args[1])));
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return Raise(info, L"Файл не найден.");
    Return(result, new Document(path));
    return S_OK;
  }
};

class Application : public Object {
 public:
  explicit Application(std::string version) : Object({L"Version", L"Visible", L"Documents", L"Quit"}), version_(std::move(version)) {}

 protected:
  HRESULT Put(const std::wstring& name, VARIANT& value) override {
    return name == L"Visible" ? PutBool(name, value) : DISP_E_MEMBERNOTFOUND;
  }
  HRESULT Call(const std::wstring& name, const std::vector<VARIANT*>& args, VARIANT* result, EXCEPINFO*) override {
    if (!args.empty()) return DISP_E_BADPARAMCOUNT;
    Log(Utf8(name));
    if (name == L"Version") {
      std::wstring w(version_.begin(), version_.end());
      V_VT(result) = VT_BSTR;
      V_BSTR(result) = SysAllocString(w.c_str());
    } else if (name == L"Documents") {
      Return(result, new Documents());
    } else if (name == L"Quit") {
      // Ends the server even while the client still holds objects.
      EndSoon();
    } else {
      return DISP_E_MEMBERNOTFOUND;
    }
    return S_OK;
  }

 private:
  std::string version_;
};

// Lives as a static in Serve, so its reference counts are constants and nothing deletes it.
class Factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto state = ReadState();
    int fail = std::atoi(state["fail"].c_str());
    if (fail > 0) {
      // Creations are served by separate processes, so the count has to live in the file: fail=2
      // becomes 1, then 0, and the third creation succeeds.
      state["fail"] = std::to_string(fail - 1);
      WriteState(state);
      Log("create failed");
      // No object was made whose release would end the process.
      EndSoon();
      // Unsigned parsing, because 80004005 is above the largest 32-bit long: strtol would stop at
      // 7FFFFFFF, which is not a failure code.
      return static_cast<HRESULT>(std::strtoul(state["code"].c_str(), nullptr, 16));
    }
    Log("create");
    auto* app = new Application(state["version"]);
    // QueryInterface raises the count to 2 and Release leaves the client's one. If the interface
    // is refused, the same Release deletes the object and starts the shutdown.
    HRESULT hr = app->QueryInterface(riid, out);
    app->Release();
    return hr;
  }
};

// Returns an empty text on success. A null value name addresses the key's default value, and the
// size is in bytes with the closing zero: two per character.
std::wstring KeyValue(const std::wstring& key, const std::wstring& value, bool set) {
  HKEY k;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return L"cannot create " + key;
  if (set) RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>((value.size() + 1) * 2));
  RegCloseKey(k);
  return {};
}

int Register() {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring clsidKey = std::wstring(L"Software\\Classes\\CLSID\\") + kClsidText;
  // Adding the texts up makes all three calls run even when one fails; any text left means exit
  // code 1.
  std::wstring errors = KeyValue(L"Software\\Classes\\Visio.Application\\CLSID", kClsidText, true) +
                        KeyValue(clsidKey + L"\\LocalServer32", std::wstring(L"\"") + exe + L"\"", true) +
                        KeyValue(clsidKey + L"\\ProgID", L"Visio.Application", true);
  return errors.empty() ? 0 : 1;
}

int Unregister() {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Visio.Application");
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(L"Software\\Classes\\CLSID\\") + kClsidText).c_str());
  return 0;
}

// CoInitialize makes a single-threaded apartment, where incoming calls arrive as window messages,
// so the loop has to dispatch them. Any WM_TIMER, from EndSoon or the limit below, ends the loop.
int Serve() {
  CoInitialize(nullptr);
  static Factory factory;
  // Single use: every creation starts a server process of its own.
  if (FAILED(CoRegisterClassObject(kClsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &g_cookie))) return 1;
  SetTimer(nullptr, 0, 60000, nullptr);  // never outlive a forgotten client for long
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER) break;
    DispatchMessageW(&msg);
  }
  if (g_cookie) CoRevokeClassObject(g_cookie);
  CoUninitialize();
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; i < argc; ++i) {
    const wchar_t* a = argv[i];
    if (*a == L'/' || *a == L'-') ++a;
    if (_wcsicmp(a, L"RegServer") == 0) return Register();
    if (_wcsicmp(a, L"UnregServer") == 0) return Unregister();
  }
  // Reached also for -Embedding, which matches neither switch, and for no arguments.
  return Serve();
}
