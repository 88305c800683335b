/*
 * Runs one command line against the Visio automation server. Run picks a branch, and failures
 * thrown below it end up there as one output line. A conversion creates the server, has it save
 * under a temporary name, quits it, and only then moves the result over the target. The branches
 * share exitCode_, which stays 1 unless a step that fully succeeded sets it to 0.
 */
#include "converter/converter.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "platform/console_program.h"

namespace dravix {
namespace {

constexpr const char* kProgId = "Visio.Application";
constexpr int64_t kOpenFlags = 2 + 64 + 128;  // read-only, hidden, macros disabled

struct CreationTry {
  uint32_t context;
  const char* failurePrefix;
};

// Tried in this order, indexed by the attempt number; the loop bound in CreateVisioApplication
// must match the number of rows.
constexpr CreationTry kTries[] = {
    {plat::kContextLocalServer, "The Visio.Application is not created by LOCAL_SERVER (0x"},
    {plat::kContextLocalServer | plat::kContextActivate64BitServer,
     "The Visio.Application is not created by LOCAL_SERVER (x64) (0x"},
    {plat::kContextLocalServer | plat::kContextActivate32BitServer,
     "The Visio.Application is not created by LOCAL_SERVER (x32) (0x"},
};

}  // namespace

Converter::Converter(plat::Automation& automation, LineWriter out, std::string programName)
    : automation_(automation), out_(std::move(out)), programName_(std::move(programName)) {}

int Converter::Run(const std::vector<std::string>& args) {
  // Reset on each run, so usage output, a failed creation and a caught exception all return 1
  // without setting it.
  exitCode_ = 1;
  try {
    if (!args.empty() && args[0] == "--check")
      CheckServerRegistered();
    else if (args.size() >= 3 && args[0] == "--vsdx")
      ConvertDrawing(args[1], args[2]);
    else
      PrintUsage();
  } catch (const std::exception& e) {
    out_(e.what());
  }
  return exitCode_;
}

void Converter::PrintUsage() {
  out_("Использование:");
  out_("");
  out_("  " + programName_ + " --vsdx source_file.vsd target_file.vsdx");
}

void Converter::CheckServerRegistered() {
  plat::ClassId id;
  if (automation_.ClassIdFromProgId(kProgId, id)) exitCode_ = 0;
}

std::shared_ptr<plat::AutoObject> Converter::CreateVisioApplication() {
  plat::ClassId id;
  if (!automation_.ClassIdFromProgId(kProgId, id)) return nullptr;
  for (int attempt = 0; attempt < 3; ++attempt)
    if (auto app = TryCreateInContext(id, attempt)) return app;
  return nullptr;
}

std::shared_ptr<plat::AutoObject> Converter::TryCreateInContext(const plat::ClassId& id, int attempt) {
  plat::CreateResult r = automation_.Create(id, kTries[attempt].context);
  // A non-negative code means success, but the object must be present as well.
  if (r.code >= 0 && r.object) return r.object;
  char hex[16];
  // The cast prints a negative code as its unsigned bits, e.g. 80040154; eight digits, the colon
  // and the terminator fit in 16 bytes.
  std::snprintf(hex, sizeof hex, "%" PRIX32 ":", static_cast<uint32_t>(r.code));
  out_(std::string(kTries[attempt].failurePrefix) + hex + automation_.ResultText(r.code) + ")");
  return nullptr;
}

void CheckServerVersion(const std::string& versionText) {
  // The leading integer, read the same way in every locale.
  size_t i = 0;
  while (i < versionText.size() && std::isspace(static_cast<unsigned char>(versionText[i]))) ++i;
  bool negative = false;
  if (i < versionText.size() && (versionText[i] == '+' || versionText[i] == '-')) negative = versionText[i++] == '-';
  size_t digits = i;
  int64_t version = 0;
  // Further digits are consumed but no longer added once the value reaches 1000000, so it stays
  // below 10000000 and cannot overflow.
  for (; i < versionText.size() && std::isdigit(static_cast<unsigned char>(versionText[i])); ++i)
    if (version < 1000000) version = version * 10 + (versionText[i] - '0');
  if (i == digits) throw std::runtime_error("'" + versionText + "' is not a valid version number");
  if (negative) version = -version;
  if (version <= 12) throw std::runtime_error("Версии MS Visio 2007 и более ранние не поддерживается");
}

// With process 42, C:\out\plan.vsdx becomes C:\out\~dravix42-plan.vsdx; a name without a separator
// just gets the prefix.
std::string TemporaryTargetName(const std::string& target, unsigned processId) {
  size_t cut = target.find_last_of("\\/:");
  size_t nameStart = cut == std::string::npos ? 0 : cut + 1;
  return target.substr(0, nameStart) + "~dravix" + std::to_string(processId) + "-" + target.substr(nameStart);
}

void Converter::SaveThroughServer(plat::AutoObject& app, const std::string& source, const std::string& saveAs) {
  // Checked first, so an unsupported server never opens the drawing.
  CheckServerVersion(app.Get("Version").ToText());
  app.Put("Visible", plat::AutoValue::Bool(false));
  auto documents = app.Get("Documents").AsObject();
  auto document = documents->Call("OpenEx", {plat::AutoValue::Text(source), plat::AutoValue::Int(kOpenFlags)}).AsObject();
  if (plat::FileExists(saveAs)) plat::DeleteFileAt(saveAs);
  document->Call("SaveAs", {plat::AutoValue::Text(saveAs)});
  // Marks the document as unchanged, so that Quit has no reason to ask about saving it in a hidden
  // window.
  document->Put("Saved", plat::AutoValue::Bool(true));
}

void Converter::ConvertDrawing(const std::string& source, const std::string& target) {
  auto app = CreateVisioApplication();
  if (!app) return;  // nothing created; an existing target is kept

  // The server saves beside the target under a temporary name; the target is replaced only
  // once the whole conversion has succeeded. The server runs in a folder of its own, so it is
  // given full paths.
  const std::string fullTarget = plat::FullPathOf(target);
  const std::string saveAs = TemporaryTargetName(fullTarget, plat::CurrentProcessId());
  // Holds the failure so that Quit is still called and the server does not stay running after a
  // failed save.
  std::exception_ptr failure;
  try {
    SaveThroughServer(*app, plat::FullPathOf(source), saveAs);
  } catch (...) {
    failure = std::current_exception();
  }
  std::string quitError;
  try {
    app->Call("Quit", {});
  } catch (const std::exception& e) {
    quitError = e.what();  // after an earlier failure, that one is reported
  }
  // Drops this reference to the server before the saved file is moved or deleted.
  app.reset();
  if (!failure && !quitError.empty()) out_(quitError);  // the drawing is saved all the same
  if (failure) {
    plat::DeleteFileAt(saveAs);
    std::rethrow_exception(failure);
  }
  // An empty text means the replacement succeeded; otherwise the temporary file is removed and the
  // text becomes Run's output line.
  std::string error = plat::ReplaceFileWith(saveAs, fullTarget);
  if (!error.empty()) {
    plat::DeleteFileAt(saveAs);
    throw std::runtime_error(error);
  }
  exitCode_ = 0;
}

}  // namespace dravix
