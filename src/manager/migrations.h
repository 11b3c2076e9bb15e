#pragma once
// Versioned schema of the management database. Each migration runs once, in order, inside
// one transaction, and is recorded in "schema_migrations".
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "manager/db.h"

namespace pelora::manager {

struct Migration {
  int version;
  std::string_view name;
  std::vector<std::string_view> statements;  // the same text serves SQLite and PostgreSQL
  std::vector<std::string> (*written)(Dialect) = nullptr;  // then these, written for each database
};

const std::vector<Migration>& migrations();

// Applies what is missing; refuses a database whose schema is newer than this program.
Status migrate(Db& db);

// The highest applied version (0 for an empty database).
Result<int> schemaVersion(Db& db);

}  // namespace pelora::manager
