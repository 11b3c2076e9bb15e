#pragma once
// Copies every table of one management database into another, empty one of the same schema
// version, e.g. from SQLite to PostgreSQL. One transaction on the target: all or nothing.
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/error.h"
#include "manager/db.h"

namespace pelora::manager {

using CopyProgress = std::function<void(std::string_view table, std::int64_t rows)>;

Status copyDatabase(Db& from, Db& to, const CopyProgress& progress = {});

}  // namespace pelora::manager
