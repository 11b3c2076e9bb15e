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

// The console's search finds shops by a part of their name or phone through "shop_grams":
// each name's pieces of two and three characters (lower case, "n" before them) and each
// phone's pieces of three digits ("p" before them).
inline constexpr std::size_t gramListLimit = 2000;  // a piece this common is no help
// Writes the pieces of the shops `shopsWhere` picks (a condition on "shops"; "$1" may be
// used), for SQLite and PostgreSQL alike.
std::string shopGramsInsert(std::string_view shopsWhere);

}  // namespace pelora::manager
