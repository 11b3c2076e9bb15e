/*
 * Runs a private PostgreSQL server for the tests by starting initdb and pg_ctl as child processes,
 * and creates databases in it through libpq. shared() keeps one cluster, or the error of the first
 * try, for the whole process. start() fills the object step by step (folder, owner, port, data,
 * server), and the destructor undoes as much as was reached. newDatabase() then hands out URLs
 * that point at the socket in the cluster's folder.
 */
#include "pg_cluster.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "core/files.h"

namespace pelora::manager::testing {
namespace {

const std::filesystem::path binDir = "/usr/lib/postgresql/15/bin";

// Runs a program (as the postgres user when we are root) and waits for it; output goes to `log`.
Status run(std::vector<std::string> argv, const std::filesystem::path& log) {
  // Taken before the runuser prefix goes in, so that an error names initdb or pg_ctl.
  std::string program = std::filesystem::path(argv[0]).filename().string();
  if (::geteuid() == 0) argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
  pid_t pid = ::fork();
  if (pid < 0) return fail("fork failed");
  if (pid == 0) {
    // Appending keeps the output of earlier commands, as initdb and pg_ctl share one log.
    FILE* f = std::fopen(log.c_str(), "a");
    if (f) {
      ::dup2(::fileno(f), 1);
      ::dup2(::fileno(f), 2);
    }
    // The pointers lead into argv's strings, which live until exec replaces the child. If exec
    // fails, _exit ends the child without running the parent's exit handlers.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    auto text = files::readFile(log);
    // At most the last 2000 bytes: a log of 5000 is quoted from offset 3000.
    std::string tail = text ? text->substr(text->size() > 2000 ? text->size() - 2000 : 0) : "";
    return fail(program + " failed: " + tail);
  }
  return {};
}

// A port that nothing listens on now (the server's socket file is named after it).
int freePort() {
  // The port in `a` is zero, so bind lets the kernel pick a free one and getsockname reads it
  // back. If a step fails, the preset number is used.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 55432;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace

bool PgCluster::available() {
  return std::filesystem::exists(binDir / "initdb") && std::filesystem::exists(binDir / "pg_ctl");
}

Result<PgCluster*> PgCluster::shared() {
  static std::mutex mu;
  static std::unique_ptr<PgCluster> cluster;
  // A failed start is remembered, so later tests get the same error at once and do not wait for
  // another attempt.
  static std::optional<Error> failed;
  std::lock_guard lock(mu);
  if (cluster) return cluster.get();
  if (failed) return fail(*failed);
  auto c = start();
  if (!c) {
    failed = c.error();
    return fail(c.error());
  }
  cluster = std::move(*c);
  return cluster.get();
}

Result<std::unique_ptr<PgCluster>> PgCluster::start() {
  // The constructor is private, out of reach of make_unique. From here on an early return destroys
  // `c`, which removes the folder once dir_ is set.
  std::unique_ptr<PgCluster> c(new PgCluster());
  std::string tmpl = (std::filesystem::temp_directory_path() / "pelora-pg-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return fail("mkdtemp failed");
  // mkdtemp has replaced the X's in place, so tmpl now holds the real name.
  c->dir_ = tmpl;
  // mkdtemp makes the folder accessible to its owner only, so the postgres user could not enter it
  // while root owns it.
  if (::geteuid() == 0) {
    passwd* pw = ::getpwnam("postgres");
    if (!pw) return fail("running as root, but there is no postgres user to run the server");
    if (::chown(c->dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) return fail("cannot hand the cluster folder over");
  }
  c->port_ = freePort();
  auto data = c->dir_ / "data", log = c->dir_ / "log";
  if (auto r = run({(binDir / "initdb").string(), "-D", data.string(), "-U", "postgres", "-A", "trust", "-E", "UTF8",
                    "--no-locale", "--no-sync"},
                   log);
      !r)
    return fail(r.error());
  // pg_ctl passes this on to the server as one string. Durability is switched off for speed, as
  // the data is thrown away anyway.
  std::string options = "-k " + c->dir_.string() + " -p " + std::to_string(c->port_) +
                        " -c listen_addresses='' -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
  if (auto r = run({(binDir / "pg_ctl").string(), "-D", data.string(), "-l", (c->dir_ / "server.log").string(), "-o",
                    options, "-w", "-t", "60", "start"},
                   log);
      !r)
    return fail(r.error());
  // Set only once pg_ctl has reported success; the destructor stops a server only then.
  c->running_ = true;
  return c;
}

PgCluster::~PgCluster() {
  if (running_)
    (void)run({(binDir / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-m", "immediate", "-w", "stop"},
              dir_ / "log");
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string PgCluster::url(const std::string& database) const {
  // There is no host before the path; libpq takes a host that starts with a slash as the folder of
  // a Unix socket.
  return "postgresql:///" + database + "?host=" + dir_.string() + "&port=" + std::to_string(port_) + "&user=postgres";
}

Result<std::string> PgCluster::newDatabase() {
  // Process 4321 gets t4321_1, then t4321_2. The name holds only a lower-case letter, digits and
  // an underscore, so the SQL below needs no quoting.
  std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++next_);
  PGconn* conn = PQconnectdb(url("postgres").c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string msg = PQerrorMessage(conn);
    PQfinish(conn);
    return fail("cannot reach the test cluster: " + msg);
  }
  PGresult* r = PQexec(conn, ("CREATE DATABASE " + name).c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  // Copied before PQfinish, which frees the connection and its message.
  std::string msg = PQerrorMessage(conn);
  PQclear(r);
  PQfinish(conn);
  if (!ok) return fail("CREATE DATABASE failed: " + msg);
  return url(name);
}

}  // namespace pelora::manager::testing
