// PostgreSQL 15: a cluster made by initdb in a temporary folder, the server on a unix socket
// there (no TCP), reached through libpq. As root the server runs as "nobody" (it refuses root).
#include <libpq-fe.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/engines/engine_impl.h"

namespace fs = std::filesystem;

namespace engines {
namespace {

// The code starts a private server, connects to it and runs SQL for the engine tests, returning
// results as text cells. The constructor has to finish initdb before it starts the server, and
// waits until the server answers before it connects; the destructor closes the connection first,
// then stops the server. Exec and ParamCount share that one connection and the same first step,
// the statement in UTF-8 with numbered markers. Exec then sends its values as text and rewrites
// each cell by its column's type. Both pass server results through Check, which turns a failure
// into an EngineError.
constexpr char kBin[] = "/usr/lib/postgresql/15/bin";

// Type codes of the catalogue (pg_type.oid).
enum : Oid { kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700, kFloat8 = 701,
             kVarchar = 1043, kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700 };

// Frees a result when its scope ends, also when Check throws.
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

class Postgres : public Engine {
 public:
  Postgres() : dir_("postgresql") {
    // Comes before initdb and the server, which write below this folder and may run as another
    // user.
    dir_.GiveToServerUser();
    const fs::path data = dir_.path() / "data", log = dir_.path() / "server.log";
    const bool drop = RunningAsRoot();
    RunTool(Name(), {std::string(kBin) + "/initdb", "-D", data.string(), "-U", "postgres", "-A", "trust", "-E", "UTF8",
                     "--locale=C", "--no-sync", "--no-instructions"},
            dir_.path() / "initdb.log", drop);
    server_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{std::string(kBin) + "/postgres", "-D", data.string(), "-k", dir_.path().string(),
                                 "-c", "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                                 "full_page_writes=off", "-c", "shared_buffers=16MB", "-c", "max_connections=10",
                                 "-c", "max_wal_senders=0", "-c", "wal_level=minimal", "-c", "autovacuum=off"},
        log, drop);
    // These session settings fix the texts that Exec parses: ISO timestamps, UTC wall time, and
    // floats with enough digits to read back as the same value.
    const std::string conninfo = "host=" + dir_.path().string() +
                                 " user=postgres dbname=postgres client_encoding=UTF8"
                                 " options='-c DateStyle=ISO -c TimeZone=UTC -c extra_float_digits=1'";
    // Waits about 30 seconds at least (3000 pauses of 10 ms) before giving up; a server that has
    // exited ends the wait at once.
    for (int i = 0; PQping(conninfo.c_str()) != PQPING_OK; ++i) {
      if (!server_->Alive() || i > 3000) throw EngineError(Name(), "the server did not start:\n" + server_->LogTail());
      ::usleep(10000);
    }
    conn_ = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) throw EngineError(Name(), PQerrorMessage(conn_));
  }
  ~Postgres() override {
    if (conn_) PQfinish(conn_);
    if (server_) server_->Stop(SIGINT);  // fast shutdown
  }

  const char* Name() const override { return "postgresql"; }

  const char* const* TypeNames() const override {
    static const char* const kTypes[] = {"integer", "double precision", "varchar(200)", "timestamp(3)", "boolean"};
    return kTypes;
  }

  Rows Exec(std::string_view sql, const std::vector<Value>& binds, Charset cs) override {
    int markers = 0;
    const std::string text = NumberedMarkers(SqlUtf8(sql, cs), &markers);
    // The server would take surplus values as parameters nobody reads.
    CheckBindCount(Name(), markers, binds.size(), SqlUtf8(sql, cs));
    std::vector<Oid> types;
    std::vector<std::string> values;
    std::vector<const char*> pointers;
    for (const Value& v : binds) {
      switch (v.kind) {
        // Type 0 leaves the parameter's type for the server to infer.
        case Value::Kind::Null: types.push_back(0); break;
        case Value::Kind::Int: types.push_back(kInt8); values.push_back(std::to_string(v.i)); break;
        case Value::Kind::Double: types.push_back(kFloat8); values.push_back(CanonicalDouble(v.d)); break;
        case Value::Kind::Text: types.push_back(kVarchar); values.push_back(v.text); break;
        case Value::Kind::Timestamp: types.push_back(kTimestamp); values.push_back(CanonicalTimestamp(v.d)); break;
        case Value::Kind::Bool: types.push_back(kBool); values.push_back(v.i ? "true" : "false"); break;
      }
      // Keeps values in step with binds: for NULL and 7 it holds "" and "7", so values[1] still
      // belongs to the second bind.
      if (v.kind == Value::Kind::Null) values.emplace_back();
    }
    // Pointers are taken only once values is complete, since its growth would move the strings. A
    // null pointer sends NULL, which keeps it apart from an empty text.
    for (size_t i = 0; i < binds.size(); ++i)
      pointers.push_back(binds[i].kind == Value::Kind::Null ? nullptr : values[i].c_str());
    // The null lengths and formats mean text parameters; the last 0 asks for text results, which
    // the conversions below need.
    Result r(PQexecParams(conn_, text.c_str(), int(binds.size()), types.data(), pointers.data(), nullptr, nullptr, 0));
    Check(r.get(), sql, cs);
    Rows rows;
    const int columns = PQnfields(r.get());
    // The local count hides the inherited member, hence this->. A failed statement leaves the
    // earlier names, as Check throws first.
    this->columns.clear();
    for (int c = 0; c < columns; ++c) this->columns.emplace_back(PQfname(r.get(), c));
    for (int t = 0; t < PQntuples(r.get()); ++t) {
      Row row;
      for (int c = 0; c < columns; ++c) {
        // PQgetvalue gives an empty string for NULL too, so NULL is tested first and becomes an
        // empty cell.
        if (PQgetisnull(r.get(), t, c)) {
          row.emplace_back();
          continue;
        }
        const std::string cell(PQgetvalue(r.get(), t, c), size_t(PQgetlength(r.get(), t, c)));
        switch (PQftype(r.get(), c)) {
          case kBool: row.emplace_back(cell == "t" ? "true" : "false"); break;
          case kFloat4: row.emplace_back(CanonicalFloat(std::strtof(cell.c_str(), nullptr))); break;
          case kFloat8: row.emplace_back(CanonicalDouble(std::strtod(cell.c_str(), nullptr))); break;
          case kNumeric: row.emplace_back(CanonicalDecimal(cell)); break;
          case kTimestamp: row.emplace_back(CanonicalTimestampText(cell)); break;
          case kTimestampTz:  // the session runs in UTC: its wall time, without the "+00"
            row.emplace_back(CanonicalTimestampText(WithoutUtcOffset(cell)));
            break;
          default: row.emplace_back(cell);
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  int ParamCount(std::string_view sql, Charset cs) override {
    int markers = 0;
    const std::string text = NumberedMarkers(SqlUtf8(sql, cs), &markers);
    // The unnamed statement is replaced by the next call's; with no types given, the server infers
    // them. Nothing is executed.
    Result prepared(PQprepare(conn_, "", text.c_str(), 0, nullptr));
    Check(prepared.get(), sql, cs);
    Result described(PQdescribePrepared(conn_, ""));
    Check(described.get(), sql, cs);
    return PQnparams(described.get());
  }

 private:
  void Check(PGresult* r, std::string_view sql, Charset cs) {
    // libpq may return no result at all, for instance when out of memory; the message then comes
    // from the connection.
    const ExecStatusType s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) return;
    std::string message = r ? PQresultErrorMessage(r) : PQerrorMessage(conn_);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    throw EngineError(Name(), message, SqlUtf8(sql, cs));
  }

  // Declared first, so destroyed last: the folder outlives the server object.
  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
  PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<Engine> MakePostgres() { return std::make_unique<Postgres>(); }

}  // namespace engines
