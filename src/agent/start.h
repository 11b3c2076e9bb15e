#pragma once
// The agent's entry routine and the pieces of its start-up.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace pelora::agent {

// The data folder of earlier installations; used as it is when it exists (Windows only).
inline constexpr const char* legacyDataDir = "D:\\vanto\\pos\\data";
inline constexpr const char* listenVariable = "PELORA_LISTEN";
// For tests: the update watcher's period in seconds instead of an hour.
inline constexpr const char* watchSecondsVariable = "PELORA_UPDATE_WATCH_SECONDS";
// For tests: the reader loop's wait between two turns in seconds instead of a minute.
inline constexpr const char* readTickSecondsVariable = "PELORA_READ_TICK_SECONDS";

inline constexpr const char* msgDataDir = "저장 폴더를 만들지 못했습니다.\n";
inline constexpr const char* msgListen = "설정 화면을 열 수 없습니다.\n";
inline constexpr const char* msgSettings = "설정 파일(pelora.json)을 읽지 못했습니다.\n";

// True when the first argument is exactly "-apply-update".
bool WantsApply(const std::vector<std::string>& args);

// `legacy` when it is an existing folder (an empty path is never used); otherwise the folder
// "data" beside `exe`, created with its missing parents (0700).
Result<std::filesystem::path> ResolveDataDir(const std::filesystem::path& legacy, const std::filesystem::path& exe);

// Runs the agent, which reports `version`, with the arguments after the program name; returns
// the exit code.
int run(const std::vector<std::string>& args, std::string_view version);

}  // namespace pelora::agent
