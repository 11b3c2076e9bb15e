#pragma once
// A throw-away PostgreSQL cluster for tests: initdb into a temporary folder, a server that
// listens only on a Unix socket in that folder, one new database per test, and everything
// removed when the cluster object goes. Run as root, the server runs as the "postgres" user.
#include <filesystem>
#include <memory>
#include <string>

#include "core/error.h"

namespace pelora::manager::testing {

class PgCluster {
public:
  // Whether initdb and pg_ctl are installed.
  static bool available();
  // The process-wide cluster, started on first use; an error when it cannot start.
  static Result<PgCluster*> shared();

  static Result<std::unique_ptr<PgCluster>> start();
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // Creates an empty database and returns its URL.
  Result<std::string> newDatabase();
  std::string url(const std::string& database) const;

private:
  PgCluster() = default;
  std::filesystem::path dir_;
  int port_ = 0;
  int next_ = 0;
  bool running_ = false;
};

}  // namespace pelora::manager::testing
