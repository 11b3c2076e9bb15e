#pragma once
// The database under the management server: a small pool of connections to SQLite or
// PostgreSQL. Statements are always parameterized and written with PostgreSQL's "$1, $2…"
// placeholders; the SQLite side rewrites them to its own "?1, ?2…".
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace pelora::manager {

// One statement parameter: NULL, an integer or a text.
using Param = std::variant<std::nullptr_t, std::int64_t, std::string>;
using Params = std::vector<Param>;

// One result row; every cell arrives as text (NULL as nothing).
struct Row {
  std::vector<std::optional<std::string>> cells;

  bool null(std::size_t i) const { return i >= cells.size() || !cells[i]; }
  std::string text(std::size_t i) const { return null(i) ? std::string() : *cells[i]; }
  std::int64_t integer(std::size_t i) const;
  bool flag(std::size_t i) const { return integer(i) != 0; }
};
using Rows = std::vector<Row>;

enum class Dialect { sqlite, postgres };

// One connection; used by one thread at a time (the pool sees to that).
class Conn {
public:
  virtual ~Conn() = default;
  virtual Result<Rows> query(std::string_view sql, const Params& params = {}) = 0;
  // A query whose best plan depends on its values (a search term, a filter that may match
  // few rows or most): planned for these values each time rather than kept prepared, where
  // the database would settle on one plan for any values.
  virtual Result<Rows> queryPlannedEach(std::string_view sql, const Params& params = {}) { return query(sql, params); }
  // Runs a statement and returns the number of rows it changed.
  virtual Result<std::int64_t> exec(std::string_view sql, const Params& params = {}) = 0;
  // A write transaction (SQLite takes its write lock at once, so two writers never deadlock).
  virtual Status begin() = 0;
  virtual Status commit() = 0;
  virtual void rollback() = 0;
  // False once the connection is broken; the pool then drops it.
  virtual bool healthy() const = 0;
};

// Identity of "the database is not there or cannot be reached".
inline const Error ErrConnect = Error::sentinel("database connection failed");

class Db {
public:
  using Factory = std::function<Result<std::unique_ptr<Conn>>()>;

  Db(Dialect dialect, Factory factory, std::size_t poolSize);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  Dialect dialect() const { return dialect_; }

  // Lends a connection for the call of `fn`; waits while all connections are lent out.
  template <class F>
  auto with(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
    auto lease = take();
    if (!lease) return std::unexpected(lease.error());
    auto out = fn(*lease->conn);
    give(std::move(lease->conn));
    return out;
  }

  // Runs `fn` inside a write transaction: committed when `fn` succeeds, rolled back otherwise.
  template <class F>
  auto transact(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
    return with([&](Conn& c) -> decltype(fn(c)) {
      if (auto b = c.begin(); !b) return std::unexpected(b.error());
      auto out = fn(c);
      if (!out) {
        c.rollback();
        return out;
      }
      if (auto e = c.commit(); !e) {
        c.rollback();
        return std::unexpected(e.error());
      }
      return out;
    });
  }

private:
  struct Lease {
    std::unique_ptr<Conn> conn;
  };
  Result<Lease> take();
  void give(std::unique_ptr<Conn> conn);

  Dialect dialect_;
  Factory factory_;
  std::size_t size_;
  std::mutex mu_;
  std::condition_variable freed_;  // a connection came back or a slot opened
  std::vector<std::unique_ptr<Conn>> idle_;
  std::size_t open_ = 0;  // connections in existence, lent or idle
};

// Opens the database named by `url`: "sqlite:PATH" or a "postgresql://…" / "postgres://…"
// URL. The schema is brought up to date before it returns.
Result<std::unique_ptr<Db>> openDb(std::string_view url, std::size_t poolSize);

// Connections of each kind (used by openDb and by tests).
Result<std::unique_ptr<Conn>> connectSqlite(const std::string& path);
// `password`, when given, is used in place of any in the URL.
Result<std::unique_ptr<Conn>> connectPostgres(const std::string& url, const std::optional<std::string>& password = {});

// The PostgreSQL password from the environment, so that it stays out of the command line that
// every local user can read: the first line of the file PELORA_DB_PASSWORD_FILE names (which
// only its owner may read), else PELORA_DB_PASSWORD; nothing when neither is set.
Result<std::optional<std::string>> postgresPassword();

// Whether a postgresql:// URL carries a password itself.
bool urlHasPassword(std::string_view url);

// Files that group or others may read or write: their names, after their mode has been set to
// 0600 (the database files of a sqlite: URL, -wal and -shm included).
Result<std::vector<std::string>> makeSqliteFilesPrivate(std::string_view url);

// An error when group or others may access the file at `path`.
Status checkPrivateFile(const std::filesystem::path& path);

// The URL with any password replaced by "***", for messages.
std::string redactUrl(std::string_view url);

}  // namespace pelora::manager
