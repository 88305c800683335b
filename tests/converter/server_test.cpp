// dravix.exe end to end: its real command line and output, and conversions through the
// stand-in automation server (mock_visio.exe) in another process.
//
// The tests run under the Russian locale (ANSI code page 1251, see CMakeLists.txt), which
// dravix inherits, and compare its output byte for byte. Tests that touch the server's registration hold a machine-wide mutex, so
// they never overlap.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "platform/console_program.h"

namespace {

std::wstring Widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// A build-tree path as this system names it (the build tree may be a Unix path under wine).
std::wstring WindowsPath(std::string p) {
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  return Widen(p);
}

std::string ReadAll(const std::wstring& p) {
  std::ifstream in(p.c_str(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const std::wstring& p, const std::string& bytes) { std::ofstream(p.c_str(), std::ios::binary) << bytes; }

std::string SystemText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buf), 0,
                           nullptr);
  std::string text = n ? Utf8(std::wstring(buf, n)) : std::string();
  if (buf) LocalFree(buf);
  return text;
}

struct Outcome {
  DWORD exitCode = 999;
  std::string output;  // standard output, bytes as written
};

// Runs a program with the given (already quoted) argument text and collects its standard output.
// The output is taken once the program has ended: helpers that wine starts on the way (the
// desktop process) may keep the pipe open for good, so its end is never awaited.
Outcome RunProgram(const std::wstring& exe, const std::wstring& args) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 1 << 20));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring line = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
  Outcome o;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "cannot start " << Utf8(exe) << ": " << GetLastError();
  } else {
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 100000), WAIT_OBJECT_0) << "still running: " << Utf8(line);
    GetExitCodeProcess(pi.hProcess, &o.exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    DWORD available = 0;
    while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      std::string chunk(available, '\0');
      DWORD n = 0;
      if (!ReadFile(readEnd, chunk.data(), available, &n, nullptr) || n == 0) break;
      o.output.append(chunk.data(), n);
    }
  }
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
  return o;
}

std::string Cp1251(const std::string& utf8) { return plat::Utf8ToCodePage(utf8, 1251); }

const std::wstring kDravix = WindowsPath(DRAVIX_EXE);
const std::wstring kMock = WindowsPath(MOCK_VISIO_EXE);
const std::string kUsage = "Использование:\r\n\r\n  dravix.exe --vsdx source_file.vsd target_file.vsdx\r\n"_w1251;

class DravixProcess : public ::testing::Test {
 protected:
};

TEST_F(DravixProcess, CommandLinesThatShowTheUsage) {
  for (const wchar_t* args : {L"", L"--help", L"--vsdx a", L"--VSDX a b", L"--check-x"}) {
    Outcome o = RunProgram(kDravix, args);
    EXPECT_EQ(o.exitCode, 1u) << Utf8(args);
    EXPECT_EQ(o.output, kUsage) << Utf8(args);
  }
}

TEST_F(DravixProcess, RunsUnderTheRussianAnsiCodePage) {
  // Guards the fixture: the Russian texts below are compared in Windows-1251.
  Outcome o = RunProgram(kMock.substr(0, kMock.rfind(L'\\') + 1) + L"show_acp.exe", L"");
  EXPECT_EQ(o.output, "1251");
}

class ConversionThroughServer : public DravixProcess {
 protected:
  void SetUp() override {
    lock_ = CreateMutexW(nullptr, FALSE, L"dravix-test-visio-server");
    ASSERT_NE(WaitForSingleObject(lock_, 600000), WAIT_TIMEOUT);
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    dir_ = std::wstring(tmp) + L"dravix-e2e-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir_.c_str(), nullptr);
    state_ = dir_ + L"\\state.txt";
    source_ = dir_ + L"\\схема.vsd";  // a name outside the ANSI code page of many systems
    target_ = dir_ + L"\\итог.vsdx";
    WriteAll(source_, "drawing");
    SetEnvironmentVariableW(L"MOCK_VISIO_STATE", state_.c_str());
    Register(true);
  }
  void TearDown() override {
    for (const std::wstring& f : Entries()) DeleteFileW((dir_ + L"\\" + f).c_str());
    RemoveDirectoryW(dir_.c_str());
    ReleaseMutex(lock_);
    CloseHandle(lock_);
  }

  void Register(bool on) { ASSERT_EQ(RunProgram(kMock, on ? L"/RegServer" : L"/UnregServer").exitCode, 0u); }
  void State(const std::string& text) { WriteAll(state_, text); }
  Outcome Convert(const std::wstring& extra = L"") {
    return RunProgram(kDravix, L"--vsdx \"" + source_ + L"\" \"" + target_ + L"\"" + extra);
  }
  std::vector<std::string> ServerLog() {
    std::vector<std::string> lines;
    std::istringstream in(ReadAll(state_ + L".log"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::vector<std::wstring> Entries() {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir_ + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      if (wcscmp(fd.cFileName, L".") && wcscmp(fd.cFileName, L"..")) names.push_back(fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> FullConversion() {
    return {"create", "Version", "Visible=0", "Documents", "OpenEx " + Utf8(source_) + " 194"};
  }

  HANDLE lock_ = nullptr;
  std::wstring dir_, state_, source_, target_;
};

TEST_F(ConversionThroughServer, CheckAnswersWhetherTheServerIsRegistered) {
  Outcome o = RunProgram(kDravix, L"--check");
  EXPECT_EQ(o.exitCode, 0u);
  EXPECT_EQ(o.output, "");
  EXPECT_TRUE(ServerLog().empty());  // the server is not started
  Register(false);
  o = RunProgram(kDravix, L"--check");
  EXPECT_EQ(o.exitCode, 1u);
  EXPECT_EQ(o.output, "");
  o = Convert();
  EXPECT_EQ(o.exitCode, 1u);
  EXPECT_EQ(o.output, "");
}

TEST_F(ConversionThroughServer, ConvertsAndReplacesTheTarget) {
  WriteAll(target_, "old");
  Outcome o = Convert(L" extra more");
  EXPECT_EQ(o.output, "");
  EXPECT_EQ(o.exitCode, 0u);
  EXPECT_EQ(ReadAll(target_), "VSDX:drawing");
  auto log = ServerLog();
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5), FullConversion());
  // Saved beside the target under a temporary name with the same extension.
  EXPECT_EQ(log[5].rfind("SaveAs " + Utf8(dir_) + "\\~dravix", 0), 0u) << log[5];
  const std::string name = "-итог.vsdx";
  EXPECT_EQ(log[5].substr(log[5].size() - name.size()), name);
  EXPECT_EQ(log[6], "Saved=-1");
  EXPECT_EQ(log[7], "Quit");
  // No temporary is left beside the target (this test writes no state file, only its log).
  EXPECT_EQ(Entries(), (std::vector<std::wstring>{L"state.txt.log", L"итог.vsdx", L"схема.vsd"}));
}

TEST_F(ConversionThroughServer, TwoFailedContextsWriteTwoLinesThenConvert) {
  State("fail=2\ncode=80004005\n");
  Outcome o = Convert();
  // The system's text for the whole code, which differs from the text for its low 16 bits.
  std::string text = SystemText(0x80004005);
  EXPECT_NE(text, SystemText(0x4005));
  EXPECT_EQ(o.output, Cp1251("The Visio.Application is not created by LOCAL_SERVER (0x80004005:" + text + ")\r\n" +
                             "The Visio.Application is not created by LOCAL_SERVER (x64) (0x80004005:" + text + ")\r\n"));
  EXPECT_EQ(o.exitCode, 0u);
  EXPECT_EQ(ReadAll(target_), "VSDX:drawing");
  auto log = ServerLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "create failed");
  EXPECT_EQ(log[1], "create failed");
  EXPECT_EQ(log[2], "create");
}

TEST_F(ConversionThroughServer, VersionTwelveIsRefusedAndSixteenAccepted) {
  WriteAll(target_, "old");
  State("version=12.0\n");
  Outcome o = Convert();
  EXPECT_EQ(o.exitCode, 1u);
  EXPECT_EQ(o.output, "Версии MS Visio 2007 и более ранние не поддерживается\r\n"_w1251);
  EXPECT_EQ(ServerLog(), (std::vector<std::string>{"create", "Version", "Quit"}));
  EXPECT_EQ(ReadAll(target_), "old");

  DeleteFileW((state_ + L".log").c_str());
  State("version=16,0\n");
  o = Convert();
  EXPECT_EQ(o.output, "");
  EXPECT_EQ(o.exitCode, 0u);
  EXPECT_EQ(ReadAll(target_), "VSDX:drawing");
}

TEST_F(ConversionThroughServer, ServerErrorIsWrittenAndTheServerQuits) {
  WriteAll(target_, "old");
  DeleteFileW(source_.c_str());
  Outcome o = Convert();
  EXPECT_EQ(o.exitCode, 1u);
  EXPECT_EQ(o.output, "Файл не найден.\r\n"_w1251);  // the server's own description
  auto log = ServerLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Quit");
  EXPECT_EQ(ReadAll(target_), "old");
}

}  // namespace
