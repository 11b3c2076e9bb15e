#include "manager/db.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fmt/core.h>

#include "core/files.h"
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

bool urlHasPassword(std::string_view url) { return redactUrl(url) != url; }

Status checkPrivateFile(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("cannot read the mode of " + path.string() + ": " + std::strerror(errno));
  if ((st.st_mode & 077) != 0)
    return fail(fmt::format("{} may be read by other users (mode {:04o}): chmod 600 it", path.string(), st.st_mode & 07777));
  return {};
}

Result<std::optional<std::string>> postgresPassword() {
  if (const char* file = std::getenv("PELORA_DB_PASSWORD_FILE"); file && *file) {
    if (auto r = checkPrivateFile(file); !r) return fail(r.error().wrap("PELORA_DB_PASSWORD_FILE"));
    auto body = files::readFileLimited(file, 4096);
    if (!body) return fail(body.error().wrap("PELORA_DB_PASSWORD_FILE"));
    std::string first = body->substr(0, body->find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    if (first.empty()) return fail(std::string("PELORA_DB_PASSWORD_FILE ") + file + " holds no password");
    return std::optional<std::string>(std::move(first));
  }
  if (const char* pw = std::getenv("PELORA_DB_PASSWORD"); pw && *pw) return std::optional<std::string>(pw);
  return std::optional<std::string>();
}

Result<std::vector<std::string>> makeSqliteFilesPrivate(std::string_view url) {
  std::vector<std::string> fixed;
  if (!text::startsWith(url, "sqlite:")) return fixed;
  std::string path(url.substr(7));
  for (const std::string& name : {path, path + "-wal", path + "-shm"}) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) continue;  // -wal and -shm exist only while it is open
    if ((st.st_mode & 077) == 0) continue;
    if (::chmod(name.c_str(), 0600) != 0) return fail("cannot make " + name + " private: " + std::strerror(errno));
    fixed.push_back(name);
  }
  return fixed;
}

Result<std::unique_ptr<Db>> openDb(std::string_view url, std::size_t poolSize) {
  std::unique_ptr<Db> db;
  if (text::startsWith(url, "sqlite:")) {
    std::string path(url.substr(7));
    if (path.empty()) return fail("sqlite URL needs a path: sqlite:PATH");
    db = std::make_unique<Db>(Dialect::sqlite, [path] { return connectSqlite(path); }, poolSize);
  } else if (text::startsWith(url, "postgresql://") || text::startsWith(url, "postgres://")) {
    std::string u(url);
    auto password = postgresPassword();
    if (!password) return fail(password.error());
    db = std::make_unique<Db>(Dialect::postgres, [u, pw = *password] { return connectPostgres(u, pw); }, poolSize);
  } else {
    return fail("database URL must be sqlite:PATH or postgresql://…, not \"" + redactUrl(url) + "\"");
  }
  if (auto m = migrate(*db); !m) return fail(m.error());
  return db;
}

}  // namespace pelora::manager
