// Firebird 3, embedded: no server. libfbclient opens a database file that the test creates in
// a temporary folder through the engine plugin (Engine12) of firebird3.0-server-core; the lock
// files go to that folder too. The connection and the database's default character set are
// UTF8; SQL dialect 3.
#include <ibase.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "tests/engines/engine_impl.h"

namespace fs = std::filesystem;

namespace engines {
namespace {

// Runs SQL through the ISC C API inside the test process and turns the results into canonical
// text. A Firebird object holds one attachment for its lifetime; Exec and ParamCount each build a
// Statement, which opens its own transaction and prepares the text at once. Run then describes the
// bind values, allocates buffers, stores the values, executes and reads the rows, in that order,
// because each step uses what the one before it set. Exec ends the transaction by commit or
// rollback, and the Statement's destructor releases whatever is still open.
constexpr int kMjdOfDayZero = 15018;  // 1899-12-30 in Firebird's day count (days since 1858-11-17)
constexpr short kCharsetUtf8 = 4;

std::string StatusText(const ISC_STATUS* status) {
  std::string out;
  char buf[1024];
  // fb_interpret moves this pointer along the status vector, one message per call, and returns 0
  // at the end.
  const ISC_STATUS* p = status;
  while (fb_interpret(buf, sizeof buf, &p) > 0) {
    if (!out.empty()) out += "\n";
    out += buf;
  }
  return out;
}

// Numbers with a scale (NUMERIC, DECIMAL) as decimal text.
std::string Scaled(int64_t v, int scale) {
  if (scale >= 0) return std::to_string(v) + std::string(size_t(scale), '0');
  // The magnitude is taken in unsigned arithmetic, since negating the smallest int64_t would
  // overflow.
  std::string digits = std::to_string(v < 0 ? -(unsigned long long)(v) : (unsigned long long)(v));
  // Pads so that a digit stands before the point: -25 with scale -3 has digits "25", becomes
  // "0025", then "0.025", and returns as "-0.025".
  if (digits.size() <= size_t(-scale)) digits.insert(0, size_t(-scale) - digits.size() + 1, '0');
  digits.insert(digits.size() - size_t(-scale), ".");
  return CanonicalDecimal((v < 0 ? "-" : "") + digits);
}

// The first `chars` characters of UTF-8 text (a CHAR value's buffer is padded to 4 bytes a character).
std::string FirstChars(const char* p, size_t bytes, size_t chars) {
  size_t i = 0;
  for (size_t n = 0; n < chars && i < bytes; ++n) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    // The lead byte gives the length of the character, so the text must be valid UTF-8. A CHAR(3)
    // holding "Aб" has a 12-byte buffer, of which 1 + 2 + 1 = 4 bytes are kept, the last being the
    // padding space.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  return std::string(p, std::min(i, bytes));
}

// An XSQLDA of n variables with buffers of its own.
class Sqlda {
 public:
  // XSQLDA ends in an array of variables, so its size depends on n. Storage in int64_t units keeps
  // it aligned for the pointers inside, and one variable is the least it holds.
  explicit Sqlda(int n) : raw_(XSQLDA_LENGTH(n < 1 ? 1 : n) / 8 + 1) {
    da()->version = SQLDA_VERSION1;
    // sqln is the capacity we declare; sqld, which size() returns, is the count the engine reports
    // and may be larger.
    da()->sqln = short(n < 1 ? 1 : n);
  }
  XSQLDA* da() { return reinterpret_cast<XSQLDA*>(raw_.data()); }
  int size() { return da()->sqld; }
  XSQLVAR& var(int i) { return da()->sqlvar[i]; }
  // Buffers for every variable as they are described now.
  void Allocate() {
    // Both vectors get their final size before the loop, because the variables keep raw pointers
    // into them. Calling Allocate again replaces the buffers and drops their contents.
    buffers_.assign(size_t(size()), {});
    nulls_.assign(size_t(size()), 0);
    for (int i = 0; i < size(); ++i) {
      XSQLVAR& v = var(i);
      // The lowest bit of sqltype says that the variable may be NULL; the rest is the type.
      const int type = v.sqltype & ~1;
      // A VARYING value starts with a two-byte length that sqllen leaves out. VARCHAR(200) in UTF8
      // has sqllen 800 and needs 802 bytes; 802 / 8 + 1 = 101 units give 808.
      const size_t bytes = size_t(v.sqllen) + (type == SQL_VARYING ? 2 : 0);
      buffers_[size_t(i)].assign(bytes / 8 + 1, 0);
      v.sqldata = reinterpret_cast<char*>(buffers_[size_t(i)].data());
      v.sqlind = &nulls_[size_t(i)];
    }
  }

 private:
  std::vector<int64_t> raw_;
  std::vector<std::vector<int64_t>> buffers_;
  std::vector<short> nulls_;
};

// Owns the database file and its attachment. The destructor's body detaches and shuts the engine
// down before the members go, so dir_ removes the folder after the file is closed.
class Firebird : public Engine {
 public:
  Firebird() : dir_("firebird") {
    path_ = (dir_.path() / "test.fdb").string();
    // Read when the engine starts in this process: its lock files stay in our folder.
    ::setenv("FIREBIRD_LOCK", (dir_.path() / "lock").c_str(), 1);
    ::setenv("FIREBIRD_TMP", dir_.path().c_str(), 1);
    // The parameter block is a version byte followed by items of tag, one-byte length and value,
    // so a text value can have at most 255 bytes.
    std::string dpb = {isc_dpb_version1};
    auto text = [&](char tag, const char* value) {
      dpb += tag;
      dpb += char(std::strlen(value));
      dpb += value;
    };
    text(isc_dpb_user_name, "SYSDBA");
    text(isc_dpb_lc_ctype, "UTF8");
    text(isc_dpb_set_db_charset, "UTF8");
    // Numbers are written with the lowest byte first: 3, 0, 0, 0 is dialect 3, and the page size
    // below is 16 * 256.
    dpb += {isc_dpb_sql_dialect, 4, 3, 0, 0, 0};
    // With forced writes off, commits do not wait for the disk; the file is temporary, so it need
    // not survive a system crash.
    dpb += {isc_dpb_force_write, 1, 0};
    dpb += {isc_dpb_page_size, 4, 0, 16, 0, 0};  // 4096
    ISC_STATUS_ARRAY status;
    if (isc_create_database(status, 0, path_.c_str(), &db_, short(dpb.size()), dpb.data(), 0))
      throw EngineError(Name(), StatusText(status));
  }
  ~Firebird() override {
    ISC_STATUS_ARRAY status;
    if (db_) isc_detach_database(status, &db_);
    // Ends the embedded engine's threads before the process tears down.
    fb_shutdown(0, fb_shutrsn_app_stopped);
  }

  const char* Name() const override { return "firebird"; }
  // The server's InterBase and Firebird databases keep flags as small integers (older servers
  // have no BOOLEAN type): their cells read "1" and "0".
  bool HasBoolean() const override { return false; }
  std::string OneRowFrom() const override { return " FROM RDB$DATABASE"; }

  const char* const* TypeNames() const override {
    // TypeName indexes this table by the enum's value, so the order must follow ColumnType: Int,
    // Double, Text, Timestamp, Bool.
    static const char* const kTypes[] = {"INTEGER", "DOUBLE PRECISION", "VARCHAR(200)", "TIMESTAMP", "SMALLINT"};
    return kTypes;
  }

  Rows Exec(std::string_view sql, const std::vector<Value>& binds, Charset cs) override {
    Statement st(this, sql, cs);
    columns.clear();
    for (int i = 0; i < st.out.size(); ++i) {
      const XSQLVAR& v = st.out.var(i);
      columns.emplace_back(v.aliasname, size_t(v.aliasname_length));
    }
    // The commit is inside the try block, so a commit that fails is rolled back too, and the
    // caller gets the original exception.
    try {
      Rows rows = st.Run(binds);
      st.Commit();
      return rows;
    } catch (...) {
      st.Rollback();
      throw;
    }
  }

  int ParamCount(std::string_view sql, Charset cs) override {
    Statement st(this, sql, cs);
    st.Rollback();
    return st.in.size();
  }

 private:
  // One statement in a transaction of its own.
  struct Statement {
    // A constructor that throws never reaches its destructor, so the handles opened so far are
    // released here by hand. Both descriptor areas start with room for 20 variables.
    Statement(Firebird* fb, std::string_view sql, Charset cs) : engine(fb), text(SqlUtf8(sql, cs)), out(20), in(20) {
      try {
        Prepare(fb);
      } catch (...) {
        Close();
        throw;
      }
    }
    ~Statement() { Close(); }
    void Prepare(Firebird* fb) {
      ISC_STATUS_ARRAY status;
      if (isc_start_transaction(status, &tr, 1, &fb->db_, 0, nullptr)) Fail(status);
      if (isc_dsql_allocate_statement(status, &fb->db_, &stmt)) Fail(status);
      // Length 0 means that the text ends at its NUL; 3 is the SQL dialect. The call also
      // describes the result columns into out.
      if (isc_dsql_prepare(status, &tr, &stmt, 0, text.c_str(), 3, out.da())) Fail(status);
      // With 25 columns, sqld is 25 but only 20 fit, so a larger area is made and described again.
      // The bind markers below are treated the same way.
      if (out.size() > out.da()->sqln) {
        out = Sqlda(out.size());
        if (isc_dsql_describe(status, &stmt, 1, out.da())) Fail(status);
      }
      if (isc_dsql_describe_bind(status, &stmt, 1, in.da())) Fail(status);
      if (in.size() > in.da()->sqln) {
        in = Sqlda(in.size());
        if (isc_dsql_describe_bind(status, &stmt, 1, in.da())) Fail(status);
      }
      char item = isc_info_sql_stmt_type, info[16];
      if (isc_dsql_sql_info(status, &stmt, 1, &item, sizeof info, info)) Fail(status);
      // The reply is the item byte, a two-byte length and then the value, lowest byte first:
      // length bytes 4, 0 and value bytes 1, 0, 0, 0 give type 1.
      const short length = short(isc_vax_integer(info + 1, 2));
      type = int(isc_vax_integer(info + 3, length));
    }
    // Can be called repeatedly, since handles are cleared once released. Errors are ignored
    // because it also runs from the destructor and while another exception is on its way.
    void Close() {
      ISC_STATUS_ARRAY status;
      if (stmt) isc_dsql_free_statement(status, &stmt, DSQL_drop);
      stmt = 0;
      Rollback();
    }
    [[noreturn]] void Fail(const ISC_STATUS* status) {
      const std::string message = StatusText(status);
      throw EngineError(engine->Name(), message, text);
    }
    // A successful commit clears tr, which turns the later Rollback into a no-op; after a failure
    // tr is still set, so Rollback can end the transaction.
    void Commit() {
      ISC_STATUS_ARRAY status;
      if (tr && isc_commit_transaction(status, &tr)) Fail(status);
    }
    void Rollback() {
      ISC_STATUS_ARRAY status;
      if (tr) isc_rollback_transaction(status, &tr);
      tr = 0;
    }

    Rows Run(const std::vector<Value>& binds) {
      ISC_STATUS_ARRAY status;
      // Must come first: the loops below index binds by the number of markers.
      CheckBindCount(engine->Name(), in.size(), binds.size(), text);
      // sqllen is a signed short, so a longer text could not state its length.
      for (const Value& v : binds)
        if (v.text.size() > 32765) throw EngineError(engine->Name(), "a text bind value longer than 32765 bytes", text);
      for (int i = 0; i < in.size(); ++i) Describe(in.var(i), binds[size_t(i)]);
      // Buffers are sized from the lengths that Describe has just written, and Store copies into
      // them without checking; changing this order would write past or through unset pointers.
      in.Allocate();
      for (int i = 0; i < in.size(); ++i) Store(in.var(i), binds[size_t(i)]);
      out.Allocate();
      Rows rows;
      // Queries are read through a cursor. Other statements can return at most one row, for
      // example INSERT with RETURNING, and execute2 delivers it directly.
      const bool cursor = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
      if (cursor) {
        if (isc_dsql_execute(status, &tr, &stmt, 1, in.size() ? in.da() : nullptr)) Fail(status);
        for (;;) {
          const ISC_STATUS f = isc_dsql_fetch(status, &stmt, 1, out.da());
          // Fetch returns 0 for a row, 100 after the last one and anything else for an error.
          if (f == 100) break;
          if (f) Fail(status);
          rows.push_back(ReadRow());
        }
      } else {
        if (isc_dsql_execute2(status, &tr, &stmt, 1, in.size() ? in.da() : nullptr, out.size() ? out.da() : nullptr))
          Fail(status);
        if (out.size()) rows.push_back(ReadRow());
      }
      return rows;
    }

    // The variable takes the value's own type: the engine converts it to the one it described.
    static void Describe(XSQLVAR& v, const Value& value) {
      // The described scale would otherwise apply to our value: an Int 5 bound to a NUMERIC(9, 2)
      // marker with scale -2 would arrive as 0.05.
      v.sqlscale = 0;
      switch (value.kind) {
        // NULL keeps the type the engine described and just gains the nullable bit, without which
        // the indicator would not be looked at.
        case Value::Kind::Null: v.sqltype = short(v.sqltype | 1); return;
        case Value::Kind::Int: v.sqltype = SQL_INT64 + 1, v.sqllen = 8; break;
        case Value::Kind::Double: v.sqltype = SQL_DOUBLE + 1, v.sqllen = 8; break;
        case Value::Kind::Text:
          // SQL_TEXT has no length prefix, so sqllen is the exact byte count. It is 0 for the
          // empty text, which stays distinct from NULL through the indicator.
          v.sqltype = SQL_TEXT + 1, v.sqllen = short(value.text.size()), v.sqlsubtype = kCharsetUtf8;
          break;
        case Value::Kind::Timestamp: v.sqltype = SQL_TIMESTAMP + 1, v.sqllen = 8; break;
        case Value::Kind::Bool: v.sqltype = SQL_SHORT + 1, v.sqllen = 2; break;
      }
    }
    static void Store(XSQLVAR& v, const Value& value) {
      *v.sqlind = value.kind == Value::Kind::Null ? -1 : 0;
      switch (value.kind) {
        case Value::Kind::Null: break;
        case Value::Kind::Int: std::memcpy(v.sqldata, &value.i, 8); break;
        case Value::Kind::Double: std::memcpy(v.sqldata, &value.d, 8); break;
        case Value::Kind::Text: std::memcpy(v.sqldata, value.text.data(), value.text.size()); break;
        case Value::Kind::Timestamp: {
          int y, mo, d, h, mi, s, ms;
          SplitDayNumber(value.d, &y, &mo, &d, &h, &mi, &s, &ms);
          struct tm t = {};
          t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d;
          ISC_TIMESTAMP ts;
          isc_encode_sql_date(&t, &ts.timestamp_date);
          // ISC_TIME counts ten-thousandths of a second: 23:59:58.999 is 86398 * 10000 + 999 * 10
          // = 863989990.
          ts.timestamp_time = ISC_TIME(((h * 60 + mi) * 60 + s) * 10000 + ms * 10);
          std::memcpy(v.sqldata, &ts, sizeof ts);
          break;
        }
        case Value::Kind::Bool: {
          const int16_t flag = value.i ? 1 : 0;
          std::memcpy(v.sqldata, &flag, 2);
          break;
        }
      }
    }

    Row ReadRow() {
      Row row;
      for (int i = 0; i < out.size(); ++i) {
        XSQLVAR& v = out.var(i);
        // The indicator has a meaning just for nullable columns; a negative one makes the cell
        // std::nullopt.
        if ((v.sqltype & 1) && *v.sqlind < 0) {
          row.emplace_back();
          continue;
        }
        // Cell is the method below here, which hides the type of that name from engine.h.
        row.emplace_back(Cell(v));
      }
      return row;
    }

    std::string Cell(XSQLVAR& v) {
      const char* p = v.sqldata;
      switch (v.sqltype & ~1) {
        case SQL_TEXT: {
          // The low byte of sqlsubtype is the character set. sqllen counts bytes, four per
          // declared character, so 12 means CHAR(3).
          const bool utf8 = (v.sqlsubtype & 0xFF) == kCharsetUtf8;
          return utf8 ? FirstChars(p, size_t(v.sqllen), size_t(v.sqllen) / 4) : std::string(p, size_t(v.sqllen));
        }
        case SQL_VARYING: {
          unsigned short length;
          std::memcpy(&length, p, 2);
          return std::string(p + 2, length);
        }
        case SQL_SHORT: { int16_t x; std::memcpy(&x, p, 2); return Scaled(x, v.sqlscale); }
        case SQL_LONG: { int32_t x; std::memcpy(&x, p, 4); return Scaled(x, v.sqlscale); }
        case SQL_INT64: { int64_t x; std::memcpy(&x, p, 8); return Scaled(x, v.sqlscale); }
        case SQL_FLOAT: { float x; std::memcpy(&x, p, 4); return CanonicalFloat(x); }
        case SQL_DOUBLE: case SQL_D_FLOAT: { double x; std::memcpy(&x, p, 8); return CanonicalDouble(x); }
        case SQL_BOOLEAN: return *reinterpret_cast<const FB_BOOLEAN*>(p) ? "true" : "false";
        case SQL_TYPE_DATE: {
          ISC_DATE d;
          std::memcpy(&d, p, sizeof d);
          // Rebased to the day numbers of engine.h: 15018 becomes 0, whose text is "1899-12-30
          // 00:00:00", and the first 10 characters are the date.
          return CanonicalTimestamp(double(d - kMjdOfDayZero)).substr(0, 10);
        }
        case SQL_TIMESTAMP: {
          ISC_TIMESTAMP ts;
          std::memcpy(&ts, p, sizeof ts);
          return DateTime(ts.timestamp_date, ts.timestamp_time);
        }
        case SQL_TYPE_TIME: {
          ISC_TIME t;
          std::memcpy(&t, p, sizeof t);
          // Day zero serves as a placeholder date; position 11 is where the time begins after
          // "YYYY-MM-DD ".
          return DateTime(kMjdOfDayZero, t).substr(11);
        }
        // The row holds a blob's id, not its content, which has to be read while the transaction
        // is open.
        case SQL_BLOB: return Blob(reinterpret_cast<ISC_QUAD*>(v.sqldata));
        case SQL_NULL: return {};
      }
      throw EngineError(engine->Name(), "column type " + std::to_string(v.sqltype) + " not read here", text);
    }

    static std::string DateTime(ISC_DATE date, ISC_TIME time) {
      struct tm day = {};
      isc_decode_sql_date(&date, &day);
      const unsigned seconds = time / 10000;
      char fraction[8];
      // Four digits with leading zeros keep the place value: 50 units are "0050", which ends as
      // ".005". The 863989990 from Store splits into 86398 seconds and "9990", giving
      // 23:59:58.999.
      std::snprintf(fraction, sizeof fraction, "%04u", time % 10000);
      return TimestampText(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, int(seconds / 3600),
                           int(seconds / 60 % 60), int(seconds % 60), fraction);
    }

    std::string Blob(ISC_QUAD* id) {
      ISC_STATUS_ARRAY status;
      isc_blob_handle blob = 0;
      if (isc_open_blob2(status, &engine->db_, &tr, &blob, id, 0, nullptr)) Fail(status);
      std::string content;
      char buf[8192];
      for (;;) {
        unsigned short got = 0;
        const ISC_STATUS s = isc_get_segment(status, &blob, &got, sizeof buf, buf);
        // Appended before the status is examined, since a partly read segment also delivers bytes;
        // got starts at 0 in each round, so the end adds nothing.
        content.append(buf, got);
        if (s == isc_segstr_eof) break;
        // isc_segment means that the segment was larger than the buffer: the next round reads on.
        if (s && s != isc_segment) {
          isc_close_blob(status, &blob);
          Fail(status);
        }
      }
      isc_close_blob(status, &blob);
      return content;
    }

    Firebird* engine;
    std::string text;
    isc_tr_handle tr = 0;
    isc_stmt_handle stmt = 0;
    int type = 0;
    Sqlda out, in;
  };

  TempDir dir_;
  std::string path_;
  isc_db_handle db_ = 0;
};

}  // namespace

std::unique_ptr<Engine> MakeFirebird() { return std::make_unique<Firebird>(); }

}  // namespace engines
