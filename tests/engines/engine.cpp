// The engine registry and what the engines share.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <random>

#include "base/dates.h"
#include "base/encodings.h"
#include "tests/engines/engine_impl.h"

namespace fs = std::filesystem;

namespace engines {

// The base class is built first, while engine and message still hold their texts; only then are
// both moved into the members.
EngineError::EngineError(std::string engine, std::string message, std::string_view sql)
    : std::runtime_error(engine + ": " + message + (sql.empty() ? std::string() : "\n  in: " + std::string(sql))),
      engine_(std::move(engine)),
      message_(std::move(message)) {}

std::string SqlUtf8(std::string_view sql, Charset cs) {
  return cs == Charset::Win1251 ? Utf8Of1251(sql) : std::string(sql);
}

std::string CanonicalDouble(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Not done through CanonicalDouble: widened to double, 0.1f would print as 0.10000000149011612.
std::string CanonicalFloat(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Brings equal numbers to one text without a floating-point step: no exponent, no plus sign, no
// spare zeros. Collects the digits and the place of the point, then shifts the point by the
// exponent. -012.340e1 gives digits 012340 and point 3, then 4, and ends as -123.4. Text that is
// not a number in this form comes back unchanged.
std::string CanonicalDecimal(std::string_view text) {
  size_t p = 0;
  bool negative = false;
  if (p < text.size() && (text[p] == '-' || text[p] == '+')) negative = text[p++] == '-';
  std::string digits;
  long point = -1;  // digits before the point
  for (; p < text.size(); ++p) {
    const char c = text[p];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == '.' && point < 0) {
      point = long(digits.size());
    } else {
      break;
    }
  }
  if (digits.empty()) return std::string(text);
  if (point < 0) point = long(digits.size());
  if (p < text.size()) {
    if (text[p] != 'e' && text[p] != 'E') return std::string(text);
    long exponent = 0;
    auto r = std::from_chars(text.data() + p + 1 + (text[p + 1] == '+'), text.data() + text.size(), exponent);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::string(text);
    point += exponent;
  }
  // A point left of the digits is filled up with zeros: 5e-3 gives point -2, digits 005 and in the
  // end 0.005.
  if (point < 0) {
    digits.insert(0, size_t(-point), '0');
    point = 0;
  }
  // A point beyond the digits likewise: 12e3 gives point 5 and 12000.
  if (point > long(digits.size())) digits.append(size_t(point) - digits.size(), '0');
  std::string whole = digits.substr(0, size_t(point)), fraction = digits.substr(size_t(point));
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.empty()) whole = "0";
  fraction.erase(fraction.find_last_not_of('0') + 1);
  std::string out = whole;
  if (!fraction.empty()) out += "." + fraction;
  // Keeps minus zero from becoming a text of its own.
  if (negative && out != "0") out.insert(0, "-");
  return out;
}

// Takes the fraction as digits without the point: 500 becomes .5, and 000 vanishes together with
// its point.
std::string TimestampText(int year, int month, int day, int hour, int minute, int second, std::string fraction) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return fraction.empty() ? std::string(buf) : std::string(buf) + "." + fraction;
}

// Gives ready text the fraction form of TimestampText: .500 after the 19 characters of date and
// time becomes .5, and .000 goes with its point. An offset has to be taken off first, or the zeros
// at its end would be trimmed too.
std::string CanonicalTimestampText(std::string_view text) {
  const size_t dot = text.find('.');
  if (text.size() < 19 || (dot != std::string_view::npos && dot != 19)) return std::string(text);
  std::string out(text);
  if (dot == std::string_view::npos) return out;
  out.erase(out.find_last_not_of('0') + 1);
  if (out.back() == '.') out.pop_back();
  return out;
}

// Only a zero offset is cut; +03 stays, since dropping it would change the moment meant.
std::string WithoutUtcOffset(const std::string& text) {
  const size_t n = text.size();
  if (n > 3 && text.compare(n - 3, 3, "+00") == 0) return text.substr(0, n - 3);
  if (n > 6 && text.compare(n - 6, 6, "+00:00") == 0) return text.substr(0, n - 6);
  return text;
}

// The day is cut toward zero and the fraction counts forward from it even below zero: -1.25 is day
// -1 at 06:00. The time is rounded to whole milliseconds first and the parts come from that
// integer, so 43505250 gives 12:05:05 and 250 ms.
void SplitDayNumber(double x, int* year, int* month, int* day, int* hour, int* minute, int* second, int* ms) {
  int32_t d = int32_t(x);
  int64_t rest = int64_t(std::fabs(x - d) * 86400000.0 + 0.5);
  // Rounding can fill the day: 2.9999999999 would be 24:00 of day 2 and becomes 00:00 of day 3.
  if (rest >= 86400000) {
    ++d;
    rest = 0;
  }
  adt::DateTimeParts parts;
  adt::DecodeDate(d, &parts);
  *year = parts.year;
  *month = parts.month;
  *day = parts.day;
  *hour = int(rest / 3600000);
  *minute = int(rest / 60000 % 60);
  *second = int(rest / 1000 % 60);
  *ms = int(rest % 1000);
}

std::string CanonicalTimestamp(double dayNumber) {
  int y, mo, d, h, mi, s, ms;
  SplitDayNumber(dayNumber, &y, &mo, &d, &h, &mi, &s, &ms);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, "%03d", ms);
  return TimestampText(y, mo, d, h, mi, s, fraction);
}

// Leaves dayNumber alone when it returns false. The fraction is optional, hence six fields are
// enough.
bool ParseTimestamp(std::string_view text, double* dayNumber) {
  adt::DateTimeParts p;
  char fraction[16] = "";
  const std::string t(text);
  const int n = std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%9[0-9]", &p.year, &p.month, &p.day, &p.hour,
                            &p.minute, &p.second, fraction);
  if (n < 6) return false;
  // Padding makes the digits count as thousandths: 5 becomes 5000, then 500. Digits after the
  // third are cut, not rounded.
  std::string f = std::string(fraction) + "000";
  p.millisecond = std::atoi(f.substr(0, 3).c_str());
  *dayNumber = adt::EncodeDateTime(p);
  return true;
}

// NULL stands without quotes and quotes inside values are doubled, so a missing value differs from
// the text 'NULL', and a comma within a value from one between values.
std::string Format(const Rows& rows) {
  std::string out;
  for (const Row& row : rows) {
    out += "[";
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) out += ", ";
      if (!row[i]) {
        out += "NULL";
        continue;
      }
      out += "'";
      for (char c : *row[i]) out += c == '\'' ? std::string("''") : std::string(1, c);
      out += "'";
    }
    out += "]\n";
  }
  return out;
}

void CheckBindCount(const char* engine, long markers, size_t values, std::string_view sql) {
  if (markers < 0 || size_t(markers) != values)
    throw EngineError(engine, "the statement has " + std::to_string(markers) + " bind markers, given " +
                                  std::to_string(values) + " values", sql);
}

// Turns each ? outside quotes and comments into $1, $2 and so on: a = ? AND b = '?' becomes a = $1
// AND b = '?' with a count of 1.
std::string NumberedMarkers(std::string_view sql, int* count) {
  std::string out;
  int n = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {  // a quoted text or name: '' and "" stay inside
      // A doubled quote ends one stretch and at once begins the next, so it needs no case of its
      // own. An unclosed one runs to the end of the text.
      size_t end = i + 1;
      while (end < sql.size() && sql[end] != c) ++end;
      out.append(sql.substr(i, end - i + 1));
      i = end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const size_t end = std::min(sql.find('\n', i), sql.size());
      out.append(sql.substr(i, end - i));
      i = end - 1;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const size_t close = sql.find("*/", i + 2);
      const size_t end = close == std::string_view::npos ? sql.size() : close + 2;
      out.append(sql.substr(i, end - i));
      i = end - 1;
    } else if (c == '?') {
      out += "$" + std::to_string(++n);
    } else {
      out += c;
    }
  }
  *count = n;
  return out;
}

// ---- processes and folders

namespace {

constexpr char kTempPrefix[] = "qvx-engine-";

void RemoveAbandonedFolders() {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(kTempPrefix, 0) != 0) continue;
    const long pid = std::atol(name.c_str() + sizeof kTempPrefix - 1);
    // Signal 0 only asks whether the process exists. Just ESRCH means it is gone; EPERM would mean
    // a living process of another user.
    if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) fs::remove_all(e.path(), ec);
  }
}

bool ServerUser(uid_t* uid, gid_t* gid) {
  const passwd* pw = ::getpwnam("nobody");
  if (!pw) return false;
  *uid = pw->pw_uid;
  *gid = pw->pw_gid;
  return true;
}

// fork and exec; the child's output goes to log, it runs as "nobody" when asked and gets
// SIGKILL when this process ends.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& log, bool drop) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (drop && !ServerUser(&uid, &gid)) throw EngineError(args[0], "no user 'nobody' to run the server as");
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) throw EngineError(args[0], "cannot create " + log.string() + ": " + std::strerror(errno));
  if (drop && ::fchown(out, uid, gid) != 0) {
    ::close(out);
    throw EngineError(args[0], "cannot hand " + log.string() + " over: " + std::strerror(errno));
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // Groups go first and the user last, because after setuid the process may no longer change the
    // others. Exit code 126 marks a failure here, 125 a lost parent and 127 a failed execv.
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
    // After the identity change, which clears it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect no signal would come, so that case is checked by
    // hand.
    if (::getppid() != parent) ::_exit(125);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out);
  if (pid < 0) throw EngineError(args[0], std::string("fork failed: ") + std::strerror(errno));
  return pid;
}

}  // namespace

bool RunningAsRoot() { return ::geteuid() == 0; }

// The name carries the process id, by which a later run finds folders whose owner is gone.
TempDir::TempDir(std::string_view name) {
  RemoveAbandonedFolders();
  std::random_device rd;
  path_ = fs::temp_directory_path() /
          (kTempPrefix + std::to_string(::getpid()) + "-" + std::string(name) + "-" + std::to_string(rd() % 1000000));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Does nothing when not root or when there is no such user. Only the folder itself changes hands,
// not what is already in it.
void TempDir::GiveToServerUser() {
  uid_t uid;
  gid_t gid;
  if (!RunningAsRoot() || !ServerUser(&uid, &gid)) return;
  if (::chown(path_.c_str(), uid, gid) != 0)
    throw EngineError("tempdir", "cannot hand " + path_.string() + " over: " + std::strerror(errno));
}

ServerProcess::ServerProcess(const std::vector<std::string>& args, const fs::path& log, bool drop)
    : pid_(Spawn(args, log, drop)), log_(log) {}

ServerProcess::~ServerProcess() { Stop(SIGTERM); }

// Also reaps: once waitpid no longer returns 0 the child is gone, and pid_ becomes -1 so that a
// reused number is not signalled.
bool ServerProcess::Alive() {
  if (pid_ <= 0) return false;
  int status;
  if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
  pid_ = -1;
  return false;
}

// Polls up to 2000 times 10 ms, about 20 seconds, for an orderly end before SIGKILL. Calling it
// again after the end does nothing.
void ServerProcess::Stop(int signal) {
  if (!Alive()) return;
  ::kill(pid_, signal);
  for (int i = 0; i < 2000 && Alive(); ++i) ::usleep(10000);
  if (Alive()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

std::string ServerProcess::LogTail() const { return ReadTail(log_); }

void RunTool(const char* engine, const std::vector<std::string>& args, const fs::path& log, bool drop) {
  const pid_t pid = Spawn(args, log, drop);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // status is the raw wait status, so exit code 1 shows as 256 and Spawn's 127 as 32512.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw EngineError(engine, args[0] + " failed (status " + std::to_string(status) + "):\n" + ReadTail(log));
}

std::string ReadTail(const fs::path& file, size_t bytes) {
  std::ifstream in(file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.size() > bytes ? all.substr(all.size() - bytes) : all;
}

struct timespec Now() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

// The nanosecond part may be negative: from 1.9 s to 3.1 s is 2000 - 800 = 1200 ms.
double MillisecondsSince(const struct timespec& start) {
  const struct timespec now = Now();
  return double(now.tv_sec - start.tv_sec) * 1000.0 + double(now.tv_nsec - start.tv_nsec) / 1e6;
}

// ---- the registry

namespace {

// Each engine and the file whose absence means it is not installed.
struct Known {
  const char* name;
  // Checked with access before a start; a missing one makes GetEngine return null rather than
  // throw.
  const char* needs;
  const char* package;
  std::unique_ptr<Engine> (*make)();
};
const Known kKnown[] = {
    {"postgresql", "/usr/lib/postgresql/15/bin/postgres", "postgresql-15", MakePostgres},
    {"mariadb", "/usr/sbin/mariadbd", "mariadb-server-core", MakeMariaDb},
    {"firebird", "/usr/lib/x86_64-linux-gnu/firebird/3.0/plugins/libEngine12.so", "firebird3.0-server-core",
     MakeFirebird},
    {"h2", "/usr/share/java/h2.jar", "libh2-java", MakeH2},
};

}  // namespace

const std::vector<std::string>& EngineNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const Known& k : kKnown) out.push_back(k.name);
    return out;
  }();
  return names;
}

// Starts an engine on first request and remembers the outcome for the run. Not installed: null and
// a reason in why. Unknown name or failed start: EngineError. Otherwise a pointer to an engine
// that slots goes on owning.
Engine* GetEngine(std::string_view name, std::string* why) {
  struct Slot {
    bool tried = false;
    std::string why, failure;
    std::unique_ptr<Engine> engine;
  };
  // Destroyed at exit, in reverse order of creation: each engine stops and removes its folder.
  static std::map<std::string, Slot, std::less<>> slots;
  Slot& slot = slots[std::string(name)];
  if (!slot.tried) {
    // Set before the attempt, so a failed start is not repeated.
    slot.tried = true;
    const Known* known = nullptr;
    for (const Known& k : kKnown)
      if (name == k.name) known = &k;
    const struct timespec start = Now();
    if (!known) {
      slot.failure = "no engine named " + std::string(name);
    } else if (::access(known->needs, R_OK) != 0) {
      slot.why = std::string(name) + " is not installed (" + known->needs + "; package " + known->package + ")";
    } else {
      try {
        slot.engine = known->make();
        slot.engine->startMs = MillisecondsSince(start);
      } catch (const std::exception& e) {
        slot.failure = e.what();
      }
    }
  }
  // A failed start fails every test that asks for the engine, not only the first.
  if (!slot.failure.empty()) throw EngineError(std::string(name), "did not start: " + slot.failure);
  if (!slot.engine && why) *why = slot.why;
  return slot.engine.get();
}

}  // namespace engines
