// PostgreSQL connections through libpq: text parameters, statements prepared once per
// connection, errors reported by their primary message only (never with the values of a row).
#include <libpq-fe.h>

#include <unordered_map>

#include "manager/db.h"

namespace pelora::manager {
namespace {

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultFree>;

class PostgresConn final : public Conn {
public:
  explicit PostgresConn(PGconn* c) : c_(c) {}
  ~PostgresConn() override { PQfinish(c_); }

  Result<Rows> query(std::string_view sql, const Params& params) override { return rowsOf(run(sql, params)); }

  Result<Rows> queryPlannedEach(std::string_view sql, const Params& params) override {
    // The unnamed statement is planned with the values it runs with.
    Texts t(params);
    std::string text(sql);
    PgResult r(PQexecParams(c_, text.c_str(), static_cast<int>(params.size()), nullptr, t.values.data(), nullptr,
                            nullptr, 0));
    return rowsOf(checked(std::move(r)));
  }

  Result<std::int64_t> exec(std::string_view sql, const Params& params) override {
    auto r = run(sql, params);
    if (!r) return fail(r.error());
    // libpq gives the row count as text, and an empty string for commands that count no rows, such
    // as CREATE TABLE; those report 0.
    const char* n = PQcmdTuples(r->get());
    return static_cast<std::int64_t>(n && *n ? std::stoll(n) : 0);
  }

  Status begin() override { return plain("BEGIN"); }
  Status commit() override { return plain("COMMIT"); }
  void rollback() override {
    // After a lost connection the status is unknown rather than idle, so ROLLBACK is still tried
    // and its failure dropped.
    if (PQtransactionStatus(c_) != PQTRANS_IDLE) (void)plain("ROLLBACK");
  }
  bool healthy() const override { return PQstatus(c_) == CONNECTION_OK; }

private:
  Result<Rows> rowsOf(Result<PgResult> r) {
    if (!r) return fail(r.error());
    Rows rows;
    PGresult* res = r->get();
    int n = PQntuples(res), cols = PQnfields(res);
    rows.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      Row row;
      row.cells.reserve(static_cast<std::size_t>(cols));
      for (int j = 0; j < cols; ++j) {
        if (PQgetisnull(res, i, j)) row.cells.emplace_back();
        else row.cells.emplace_back(std::string(PQgetvalue(res, i, j), static_cast<std::size_t>(PQgetlength(res, i, j))));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  Error pgError(std::string_view what, const PGresult* res) const {
    std::string msg;
    if (res) {
      const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
      if (primary) msg = primary;
    }
    if (msg.empty()) {
      msg = PQerrorMessage(c_);
      while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    }
    return Error("postgres " + std::string(what) + ": " + msg);
  }

  Status plain(const char* sql) {
    PgResult r(PQexec(c_, sql));
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) return fail(pgError(sql, r.get()));
    return {};
  }

  Result<PgResult> run(std::string_view sql, const Params& params) {
    std::string key(sql);
    auto it = names_.find(key);
    if (it == names_.end()) {
      std::string name = "s" + std::to_string(names_.size() + 1);
      PgResult p(PQprepare(c_, name.c_str(), key.c_str(), 0, nullptr));
      if (!p || PQresultStatus(p.get()) != PGRES_COMMAND_OK) return fail(pgError("prepare", p.get()));
      it = names_.emplace(std::move(key), std::move(name)).first;
    }
    Texts t(params);
    return checked(PgResult(PQexecPrepared(c_, it->second.c_str(), static_cast<int>(params.size()), t.values.data(),
                                           nullptr, nullptr, 0)));
  }

  // The parameters as the text values libpq sends (NULL for a null).
  struct Texts {
    explicit Texts(const Params& params) : texts(params.size()), values(params.size(), nullptr) {
      for (std::size_t i = 0; i < params.size(); ++i) {
        if (auto* n = std::get_if<std::int64_t>(&params[i])) {
          texts[i] = std::to_string(*n);
          values[i] = texts[i].c_str();
        } else if (auto* s = std::get_if<std::string>(&params[i])) {
          values[i] = s->c_str();
        }
      }
    }
    std::vector<std::string> texts;
    std::vector<const char*> values;
  };

  Result<PgResult> checked(PgResult r) {
    auto st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) return fail(pgError("statement", r.get()));
    return r;
  }

  PGconn* c_;
  // SQL text to statement name. Entries are never removed, so changing values belong in params:
  // each new text adds another prepared statement to the session.
  std::unordered_map<std::string, std::string> names_;
};

}  // namespace

Result<std::unique_ptr<Conn>> connectPostgres(const std::string& url, const std::optional<std::string>& password) {
  // The URL is expanded into its parts; a password given apart comes after it and wins.
  const char* keys[] = {"dbname", password ? "password" : nullptr, nullptr};
  const char* values[] = {url.c_str(), password ? password->c_str() : nullptr, nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 1);
  if (!c || PQstatus(c) != CONNECTION_OK) {
    std::string msg = c ? PQerrorMessage(c) : "out of memory";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    PQfinish(c);
    return fail(ErrConnect.wrapAs("cannot connect to " + redactUrl(url) + ": " + msg));
  }
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);  // notices are not errors
  if (PQsetClientEncoding(c, "UTF8") != 0) {
    PQfinish(c);
    return fail(ErrConnect.wrapAs("cannot use UTF8 with " + redactUrl(url)));
  }
  return std::unique_ptr<Conn>(std::make_unique<PostgresConn>(c));
}

}  // namespace pelora::manager
