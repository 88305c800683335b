// MariaDB 10.11: a server on a unix socket in a temporary folder (--skip-networking), with an
// empty data folder and no grant tables (no mariadb-install-db: it is slow and the tests need
// no accounts), reached through libmariadb's prepared statements. As root the server is told
// --user=root, which it otherwise refuses.
//
// The session reads SQL as the standard does: "||" concatenates (PIPES_AS_CONCAT), double
// quotes name columns (ANSI_QUOTES) and a backslash in a quoted text is an ordinary character
// (NO_BACKSLASH_ESCAPES). In MariaDB's default mode a backslash escapes the next character, so
// the standard literal 'a\' is an unterminated text and 'a\'||... reads on past its end.
#include <mysql.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "tests/engines/engine_impl.h"

namespace fs = std::filesystem;

namespace engines {
namespace {

constexpr char kServer[] = "/usr/sbin/mariadbd";
// STRICT_ALL_TABLES turns a value that does not fit its column into an error; otherwise it could
// be stored altered with just a warning.
constexpr char kSqlMode[] =
    "SET SESSION sql_mode='PIPES_AS_CONCAT,ANSI_QUOTES,NO_BACKSLASH_ESCAPES,STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION'";

// Owns the server process, its folder and one connection. The session settings made in the
// constructor belong to that connection, so the statements of Exec and ParamCount must go through
// it too.
class MariaDb : public Engine {
 public:
  MariaDb() : dir_("mariadb") {
    const fs::path data = dir_.path() / "data", socket = dir_.path() / "mariadb.sock";
    fs::create_directories(data);
    // --no-defaults has to be the first option, or the server does not accept it. The InnoDB
    // settings give up durability after a crash for speed, which a temporary database can afford.
    std::vector<std::string> args = {kServer, "--no-defaults", "--datadir=" + data.string(),
                                     "--socket=" + socket.string(), "--pid-file=" + (dir_.path() / "pid").string(),
                                     "--skip-networking", "--skip-grant-tables", "--skip-log-bin",
                                     "--innodb-buffer-pool-size=16M", "--innodb-log-file-size=4M",
                                     "--innodb-flush-log-at-trx-commit=0", "--innodb-doublewrite=0",
                                     "--character-set-server=utf8mb4", "--lc-messages-dir=/usr/share/mysql",
                                     "--max-connections=10", "--performance-schema=0"};
    if (RunningAsRoot()) args.push_back("--user=root");
    server_ = std::make_unique<ServerProcess>(args, dir_.path() / "server.log", false);
    // The server accepts connections only some time after its start, so this tries again every 10
    // ms with a fresh handle. A server that has died ends the loop at once; one that lives but
    // never answers gets about 3000 tries, or at least 30 seconds of waiting.
    for (int i = 0;; ++i) {
      conn_ = mysql_init(nullptr);
      mysql_optionsv(conn_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
      // With no host and a socket path the client connects through the unix socket. No database is
      // named because none exists yet.
      if (mysql_real_connect(conn_, nullptr, "root", nullptr, nullptr, 0, socket.c_str(), 0)) break;
      mysql_close(conn_);
      conn_ = nullptr;
      if (!server_->Alive() || i > 3000) throw EngineError(Name(), "the server did not start:\n" + server_->LogTail());
      ::usleep(10000);
    }
    // The data folder starts empty, so the database must be created before it can be selected.
    Query("CREATE DATABASE test CHARACTER SET utf8mb4");
    Query("USE test");
    Query(kSqlMode);
  }
  ~MariaDb() override {
    // The client leaves first, so the server does not shut down with this connection open.
    if (conn_) mysql_close(conn_);
    if (server_) server_->Stop(SIGTERM);
  }

  const char* Name() const override { return "mariadb"; }
  // BOOLEAN is another name for TINYINT(1) here, so results carry 1 and 0, and ExpectedCell
  // expects these digits.
  bool HasBoolean() const override { return false; }

  const char* const* TypeNames() const override {
    static const char* const kTypes[] = {"INTEGER", "DOUBLE", "VARCHAR(200)", "DATETIME(3)", "BOOLEAN"};
    return kTypes;
  }

  // Binds the values, executes, describes the result columns and fetches row by row. Numbers and
  // times arrive in typed buffers; texts and decimals are fetched cell by cell once their length
  // is known.
  Rows Exec(std::string_view sql, const std::vector<Value>& binds, Charset cs) override {
    Statement st(this, sql, cs);
    const size_t n = binds.size();
    CheckBindCount(Name(), long(mysql_stmt_param_count(st.stmt)), n, st.text);
    // These vectors get their full size now and must not grow: the binds hold pointers to their
    // elements, which the client reads during execution.
    std::vector<MYSQL_BIND> in(n);
    std::vector<MYSQL_TIME> times(n);
    std::vector<double> doubles(n);
    std::vector<long long> ints(n);
    for (size_t i = 0; i < n; ++i) {
      const Value& v = binds[i];
      MYSQL_BIND& b = in[i];
      std::memset(&b, 0, sizeof b);
      switch (v.kind) {
        case Value::Kind::Null: b.buffer_type = MYSQL_TYPE_NULL; break;
        case Value::Kind::Int:
        case Value::Kind::Bool:
          ints[i] = v.i;
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &ints[i];
          break;
        case Value::Kind::Double:
          doubles[i] = v.d;
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &doubles[i];
          break;
        case Value::Kind::Text:
          b.buffer_type = MYSQL_TYPE_STRING;
          // Points into the caller's value without a copy, so binds must stay unchanged until the
          // statement has run. The cast is needed because the same struct also serves for output.
          b.buffer = const_cast<char*>(v.text.data());
          b.buffer_length = v.text.size();
          break;
        case Value::Kind::Timestamp: {
          MYSQL_TIME& t = times[i];
          std::memset(&t, 0, sizeof t);
          int y, mo, d, h, mi, s, ms;
          SplitDayNumber(v.d, &y, &mo, &d, &h, &mi, &s, &ms);
          t.year = unsigned(y), t.month = unsigned(mo), t.day = unsigned(d);
          // The field counts microseconds: 999 ms become 999000.
          t.hour = unsigned(h), t.minute = unsigned(mi), t.second = unsigned(s), t.second_part = unsigned(ms) * 1000;
          t.time_type = MYSQL_TIMESTAMP_DATETIME;
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = &t;
          break;
        }
      }
    }
    // Skipped without parameters, when there is no array to pass.
    if (n && mysql_stmt_bind_param(st.stmt, in.data())) st.Fail();
    if (mysql_stmt_execute(st.stmt)) st.Fail();
    this->columns.clear();
    MYSQL_RES* meta = mysql_stmt_result_metadata(st.stmt);
    // No metadata means either a statement that returns no rows or an error; the error number
    // tells them apart.
    if (!meta) {
      if (mysql_stmt_errno(st.stmt)) st.Fail();
      return {};
    }
    const unsigned columns = mysql_num_fields(meta);
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    for (unsigned c = 0; c < columns; ++c) this->columns.emplace_back(fields[c].name, fields[c].name_length);
    std::vector<MYSQL_BIND> out(columns);
    std::vector<MYSQL_TIME> outTimes(columns);
    std::vector<double> outDoubles(columns);
    std::vector<long long> outInts(columns);
    std::vector<unsigned long> lengths(columns);
    std::vector<my_bool> nulls(columns);
    // Each column gets one buffer that is reused for every row, so a cell must be copied out
    // before the next fetch.
    for (unsigned c = 0; c < columns; ++c) {
      MYSQL_BIND& b = out[c];
      std::memset(&b, 0, sizeof b);
      b.is_null = &nulls[c];
      b.length = &lengths[c];
      switch (fields[c].type) {
        case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_INT24: case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_YEAR:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &outInts[c];
          // Without the flag the largest BIGINT UNSIGNED, 18446744073709551615, would be printed
          // as -1.
          b.is_unsigned = (fields[c].flags & UNSIGNED_FLAG) != 0;
          break;
        case MYSQL_TYPE_FLOAT: case MYSQL_TYPE_DOUBLE:
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &outDoubles[c];
          break;
        case MYSQL_TYPE_DATE: case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_TIMESTAMP: case MYSQL_TYPE_TIME:
          b.buffer_type = fields[c].type;
          b.buffer = &outTimes[c];
          break;
        default:  // texts, decimals and the rest: fetched as text once their length is known
          // No buffer is given, so the fetch delivers only the length of the value, through
          // b.length.
          b.buffer_type = MYSQL_TYPE_STRING;
      }
    }
    mysql_free_result(meta);
    if (mysql_stmt_bind_result(st.stmt, out.data())) st.Fail();
    Rows rows;
    for (;;) {
      const int f = mysql_stmt_fetch(st.stmt);
      if (f == MYSQL_NO_DATA) break;
      // Only 1 is an error. MYSQL_DATA_TRUNCATED is expected here, since text columns are bound
      // without a buffer, and must not end the loop.
      if (f == 1) st.Fail();
      Row row;
      for (unsigned c = 0; c < columns; ++c) {
        // Tested first, because the buffer of a NULL cell holds nothing of this row.
        if (nulls[c]) {
          row.emplace_back();
          continue;
        }
        switch (out[c].buffer_type) {
          case MYSQL_TYPE_LONGLONG:
            row.emplace_back(out[c].is_unsigned ? std::to_string((unsigned long long)outInts[c])
                                                : std::to_string(outInts[c]));
            break;
          case MYSQL_TYPE_DOUBLE:
            row.emplace_back(fields[c].type == MYSQL_TYPE_FLOAT ? CanonicalFloat(float(outDoubles[c]))
                                                                : CanonicalDouble(outDoubles[c]));
            break;
          case MYSQL_TYPE_DATE: case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_TIMESTAMP: case MYSQL_TYPE_TIME: {
            const MYSQL_TIME& t = outTimes[c];
            char fraction[8];
            // Padded to six digits, so that 5000 microseconds read "005000", not "5000".
            std::snprintf(fraction, sizeof fraction, "%06lu", t.second_part);
            std::string text = TimestampText(int(t.year), int(t.month), int(t.day), int(t.hour), int(t.minute),
                                             int(t.second), fraction);
            // The first ten characters are the date and the eleventh is the separator: a DATE
            // keeps the former, a TIME what follows the latter.
            if (out[c].buffer_type == MYSQL_TYPE_DATE) text.resize(10);
            if (out[c].buffer_type == MYSQL_TYPE_TIME) text.erase(0, 11);
            row.emplace_back(text);
            break;
          }
          default: {
            std::string text(lengths[c], '\0');
            // An empty text is complete already and needs no second call.
            if (lengths[c]) {
              MYSQL_BIND whole;
              std::memset(&whole, 0, sizeof whole);
              whole.buffer_type = MYSQL_TYPE_STRING;
              whole.buffer = text.data();
              whole.buffer_length = lengths[c];
              // Reads column c, counted from 0, of the current row from offset 0, so it has to
              // happen before the next fetch.
              if (mysql_stmt_fetch_column(st.stmt, &whole, c, 0)) st.Fail();
            }
            const bool decimal = fields[c].type == MYSQL_TYPE_NEWDECIMAL || fields[c].type == MYSQL_TYPE_DECIMAL;
            row.emplace_back(decimal ? CanonicalDecimal(text) : text);
          }
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // Preparing is enough to count the marks; the statement is not executed.
  int ParamCount(std::string_view sql, Charset cs) override {
    Statement st(this, sql, cs);
    return int(mysql_stmt_param_count(st.stmt));
  }

 private:
  // A prepared statement, closed when it goes.
  struct Statement {
    // Keeps the converted SQL as a member, so that a later failure can quote it.
    Statement(MariaDb* db, std::string_view sql, Charset cs) : engine(db), text(SqlUtf8(sql, cs)) {
      stmt = mysql_stmt_init(db->conn_);
      if (!stmt) throw EngineError(db->Name(), mysql_error(db->conn_), text);
      if (mysql_stmt_prepare(stmt, text.data(), text.size())) {
        // Copied before the close, because the message belongs to the handle. The handle is closed
        // by hand, since the destructor does not run when a constructor throws.
        const std::string message = mysql_stmt_error(stmt);
        mysql_stmt_close(stmt);
        throw EngineError(db->Name(), message, text);
      }
    }
    ~Statement() { mysql_stmt_close(stmt); }
    // A recursive WITH reports some of its errors on the connection, not on the statement.
    [[noreturn]] void Fail() {
      // An empty message means the statement has no error of its own, and the connection's is
      // taken.
      const char* message = mysql_stmt_error(stmt);
      throw EngineError(engine->Name(), *message ? message : mysql_error(engine->conn_), text);
    }
    MariaDb* engine;
    std::string text;
    MYSQL_STMT* stmt = nullptr;
  };

  // Fetches no result, so it is only for statements that return none; unread rows would block the
  // next command on the connection.
  void Query(const char* sql) {
    if (mysql_query(conn_, sql)) throw EngineError(Name(), mysql_error(conn_), sql);
  }

  // Members are destroyed in reverse order, so the folder outlasts the server object that runs in
  // it.
  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
  MYSQL* conn_ = nullptr;
};

}  // namespace

// Returns once the server answers and the session is set up; a failed start reaches the caller as
// an EngineError.
std::unique_ptr<Engine> MakeMariaDb() { return std::make_unique<MariaDb>(); }

}  // namespace engines
