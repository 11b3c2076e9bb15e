#pragma once
// The TCP ports on which the processes of one process group listen (Linux), for tests that check
// that the login Chrome opens none.
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "core/files.h"

namespace pelora::browser::test {

// The TCP ports on which a process of the process group `group` listens, from the sockets of
// each process's descriptors and the kernel's tables of TCP sockets.
inline std::set<int> listeningPorts(int group) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    auto stat = files::readFile(proc.path() / "stat");
    if (!stat) continue;
    auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat->substr(close + 2));
    std::string state;
    int parent = 0, pgrp = 0;
    rest >> state >> parent >> pgrp;
    if (pgrp != group) continue;
    std::error_code fdErr;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fdErr)) {
      auto target = std::filesystem::read_symlink(fd.path(), fdErr).string();
      if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  std::set<int> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto body = files::readFile(table);
    if (!body) continue;
    std::istringstream lines(*body);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
      std::istringstream cols(line);
      std::string slot, local, remote, st, queues, timer, retr, uid, timeout, inode;
      cols >> slot >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (st == "0A" && inodes.contains(inode)) ports.insert(std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16));
    }
  }
  return ports;
}


}  // namespace pelora::browser::test
