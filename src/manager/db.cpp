#include "manager/db.h"

#include <charconv>

#include "core/text.h"
#include "manager/migrations.h"

namespace pelora::manager {

std::int64_t Row::integer(std::size_t i) const {
  if (null(i)) return 0;
  const std::string& s = *cells[i];
  std::int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

Db::Db(Dialect dialect, Factory factory, std::size_t poolSize)
    : dialect_(dialect), factory_(std::move(factory)), size_(poolSize == 0 ? 1 : poolSize) {}

Db::~Db() = default;

Result<Db::Lease> Db::take() {
  std::unique_lock lock(mu_);
  // A connection goes to whichever thread asks while it is free, not to the longest waiter:
  // handed to a sleeping thread it would sit unused until that thread runs again.
  freed_.wait(lock, [&] { return !idle_.empty() || open_ < size_; });
  if (!idle_.empty()) {
    Lease l{std::move(idle_.back())};
    idle_.pop_back();
    return l;
  }
  ++open_;
  lock.unlock();
  auto conn = factory_();
  if (!conn) {
    give(nullptr);
    return fail(conn.error());
  }
  return Lease{std::move(*conn)};
}

void Db::give(std::unique_ptr<Conn> conn) {
  {
    std::lock_guard lock(mu_);
    if (conn && conn->healthy()) idle_.push_back(std::move(conn));
    else --open_;
  }
  freed_.notify_one();
}

std::string redactUrl(std::string_view url) {
  std::string out(url);
  // scheme://user:password@host…
  auto scheme = out.find("://");
  if (scheme != std::string::npos) {
    auto at = out.find('@', scheme + 3);
    auto colon = out.find(':', scheme + 3);
    if (at != std::string::npos && colon != std::string::npos && colon < at)
      out.replace(colon + 1, at - colon - 1, "***");
  }
  // …?password=secret&…
  for (std::size_t p = out.find("password="); p != std::string::npos; p = out.find("password=", p + 1)) {
    auto end = out.find('&', p);
    auto start = p + 9;
    out.replace(start, (end == std::string::npos ? out.size() : end) - start, "***");
  }
  return out;
}

Result<std::unique_ptr<Db>> openDb(std::string_view url, std::size_t poolSize) {
  std::unique_ptr<Db> db;
  if (text::startsWith(url, "sqlite:")) {
    std::string path(url.substr(7));
    if (path.empty()) return fail("sqlite URL needs a path: sqlite:PATH");
    db = std::make_unique<Db>(Dialect::sqlite, [path] { return connectSqlite(path); }, poolSize);
  } else if (text::startsWith(url, "postgresql://") || text::startsWith(url, "postgres://")) {
    std::string u(url);
    db = std::make_unique<Db>(Dialect::postgres, [u] { return connectPostgres(u); }, poolSize);
  } else {
    return fail("database URL must be sqlite:PATH or postgresql://…, not \"" + redactUrl(url) + "\"");
  }
  if (auto m = migrate(*db); !m) return fail(m.error());
  return db;
}

}  // namespace pelora::manager
