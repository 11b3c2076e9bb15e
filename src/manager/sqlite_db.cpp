// SQLite connections: WAL journal, a busy wait instead of instant lock errors, and prepared
// statements kept per connection.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include "manager/db.h"

namespace pelora::manager {
namespace {

// "$3" → "?3"; our statements hold no "$" inside literals.
std::string toSqlite(std::string_view sql) {
  // Left as "$2", SQLite would take it for a name and number it by first appearance, so "SET
  // status = $2 ... WHERE phone = $1" would bind the phone to the status. Only one character
  // changes, so the length stays.
  std::string out(sql);
  for (std::size_t i = 0; i + 1 < out.size(); ++i)
    if (out[i] == '$' && out[i + 1] >= '0' && out[i + 1] <= '9') out[i] = '?';
  return out;
}

// Lets unique_ptr finalize a statement when its cache entry goes.
struct StmtFree {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFree>;

// One connection with its statement cache. It has no lock of its own and is opened without
// SQLite's, so one thread may use it at a time.
class SqliteConn final : public Conn {
public:
  explicit SqliteConn(sqlite3* db) : db_(db) {}
  ~SqliteConn() override {
    // Statements are finalized first: sqlite3_close_v2 puts off the real close while any of them
    // lives.
    stmts_.clear();
    sqlite3_close_v2(db_);
  }

  // Copies each cell out at once, because SQLite's column pointers end with the next step or
  // reset. Numbers come back as text, 42 as "42".
  Result<Rows> query(std::string_view sql, const Params& params) override {
    auto st = run(sql, params);
    if (!st) return fail(st.error());
    Rows rows;
    sqlite3_stmt* s = *st;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      Row row;
      int n = sqlite3_column_count(s);
      row.cells.reserve(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        // Asked before the text is fetched, since that conversion leaves the column's type
        // undefined.
        if (sqlite3_column_type(s, i) == SQLITE_NULL) {
          row.cells.emplace_back();
        } else {
          auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
          row.cells.emplace_back(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i))));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (rc != SQLITE_DONE) return fail(sqlError("query"));
    return rows;
  }

  Result<std::int64_t> exec(std::string_view sql, const Params& params) override {
    auto st = run(sql, params);
    if (!st) return fail(st.error());
    sqlite3_stmt* s = *st;
    int rc;
    // Stepped to the end so that a statement returning rows finishes too; the rows are dropped.
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    }
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (rc != SQLITE_DONE) return fail(sqlError("exec"));
    // Counts the rows the statement itself changed, without those its triggers touched. Storage
    // reads 0 as "nothing matched".
    return static_cast<std::int64_t>(sqlite3_changes64(db_));
  }

  // Takes the write lock at the start. A transaction that first read and wrote later, like
  // takeRead, could otherwise be refused at the write without the busy wait.
  Status begin() override { return plain("BEGIN IMMEDIATE"); }
  Status commit() override { return plain("COMMIT"); }
  void rollback() override {
    // SQLite ends a transaction by itself on some errors; a ROLLBACK after that would fail.
    if (!sqlite3_get_autocommit(db_)) (void)plain("ROLLBACK");
  }
  bool healthy() const override { return true; }

  Status plain(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sqlError(sql));
    return {};
  }

private:
  Error sqlError(std::string_view what) const {
    return Error("sqlite " + std::string(what) + ": " + sqlite3_errmsg(db_));
  }

  // The prepared statement for `sql` with `params` bound, ready to step.
  Result<sqlite3_stmt*> run(std::string_view sql, const Params& params) {
    // Keyed by the SQL text and kept until the connection closes, so values belong in `params`:
    // SQL with values built in would add an entry for each value.
    std::string key(sql);
    auto it = stmts_.find(key);
    if (it == stmts_.end()) {
      std::string text = toSqlite(sql);
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                             nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return fail(sqlError("prepare"));
      }
      it = stmts_.emplace(std::move(key), Stmt(raw)).first;
    }
    sqlite3_stmt* s = it->second.get();
    // Gives the highest "?N", so a number used twice counts once. An unbound parameter would
    // silently be NULL, hence the refusal.
    if (static_cast<std::size_t>(sqlite3_bind_parameter_count(s)) != params.size())
      return fail(Error("sqlite: statement wants " + std::to_string(sqlite3_bind_parameter_count(s)) +
                        " parameters, got " + std::to_string(params.size())));
    for (std::size_t i = 0; i < params.size(); ++i) {
      int idx = static_cast<int>(i + 1);
      // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text, so `params` need not
      // outlive this call.
      int rc = std::visit(
          [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) return sqlite3_bind_null(s, idx);
            else if constexpr (std::is_same_v<T, std::int64_t>) return sqlite3_bind_int64(s, idx, v);
            else return sqlite3_bind_text64(s, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          },
          params[i]);
      if (rc != SQLITE_OK) {
        sqlite3_clear_bindings(s);
        return fail(sqlError("bind"));
      }
    }
    // Still owned by stmts_; the caller steps it and resets it before the same SQL runs again.
    return s;
  }

  sqlite3* db_;
  std::unordered_map<std::string, Stmt> stmts_;
};

}  // namespace

Result<std::unique_ptr<Conn>> connectSqlite(const std::string& path) {
  // SQLite counts every allocation under one process-wide mutex unless told not to: with many
  // threads each on its own connection that mutex, not the data, is what they wait for. The
  // setting only takes before SQLite starts; once started it stays as it is.
  static const int uncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)uncounted;
  // The file holds password hashes: made readable by its owner alone (its -wal and -shm files
  // take their mode from it). An existing file keeps its mode; serve checks it. It is never
  // opened beside SQLite once it exists: closing any descriptor of a file drops every lock the
  // process holds on it, which would let another process take this one's connections for gone
  // and checkpoint and delete the log they still write to. Connections are made one at a time,
  // so that none can take a lock on a file just made before its maker has closed it.
  static std::mutex making;
  std::lock_guard one(making);
  if (path != ":memory:" && !path.starts_with("file:"))
    if (int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail(ErrConnect.wrapAs("cannot open " + path + ": " + msg));
  }
  auto conn = std::make_unique<SqliteConn>(db);
  sqlite3_busy_timeout(db, 10000);
  // Memory-mapped reads share the operating system's page cache between connections.
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON",
                             "PRAGMA mmap_size=268435456"})
    if (auto r = conn->plain(pragma); !r) return fail(ErrConnect.wrapAs(r.error().text()));
  return std::unique_ptr<Conn>(std::move(conn));
}

}  // namespace pelora::manager
