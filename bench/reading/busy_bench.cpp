// A busy Baemin shop read whole through the login Chrome against the local owner sites: the
// unanswered list is virtualised (only the cards near the view are in the page) and grows by 10
// after a spinner. For each list size it prints the read's wall time beside the waits that
// read must make (the login's pauses and every pause the page script takes through its
// `sleep`), and the login Chrome's peak memory (resident set of the browser and every process
// it started, sampled every 200 ms) while it reads.
//   bench_reading_busy [sizes…] [--load-ms N]     (default sizes 200 1000, spinner 500 ms)
// Runs on the login Chrome's port 9334: see run_busy.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/shop_reading.h"
#include "core/files.h"
#include "core/settings.h"
#include "support/sites/login_settings.h"

namespace {

using namespace pelora;
using testing::OwnerSites;

constexpr double loginPausesMs = 4000;  // Baemin: 1 s + 1 s + 2 s of a still address

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Resident memory, in bytes, of the process whose command line holds `mark` and of every
// process below it.
std::size_t treeRss(const std::string& mark) {
  std::map<int, int> parent;
  std::set<int> roots;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::atoi(name.c_str());
    std::string stat = slurp("/proc/" + name + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    parent[pid] = ppid;
    std::string cmd = slurp("/proc/" + name + "/cmdline");
    if (cmd.find(mark) != std::string::npos && cmd.find("--type=") == std::string::npos) roots.insert(pid);
  }
  std::size_t total = 0;
  const long page = sysconf(_SC_PAGESIZE);
  for (const auto& [pid, ppid] : parent) {
    bool inTree = false;
    for (int p = pid, hops = 0; p > 1 && hops < 64; p = parent.count(p) ? parent[p] : 0, ++hops)
      if (roots.contains(p)) {
        inTree = true;
        break;
      }
    if (!inTree) continue;
    std::istringstream statm(slurp("/proc/" + std::to_string(pid) + "/statm"));
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    total += resident * static_cast<std::size_t>(page);
  }
  return total;
}

struct Run {
  int reviews = 0;
  bool read = false;
  double wallMs = 0;
  double waitsMs = 0;
  double peakMb = 0;
  double startMb = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  int loadMs = 500;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--load-ms" && i + 1 < argc) loadMs = std::atoi(argv[++i]);
    else sizes.push_back(std::atoi(a.c_str()));
  }
  if (sizes.empty()) sizes = {200, 1000};

  auto started = OwnerSites::start();
  if (!started) {
    std::fprintf(stderr, "owner sites: %s\n", started.error().text().c_str());
    return 1;
  }
  auto sites = std::move(*started);
  sites->set("pauses.report", "1");
  auto conf = testing::loginChromeSettings(*sites, settings::current());
  settings::install(conf);

  files::TempDir data;
  browser::LoginChrome chrome;
  agent::ShopReading reading(chrome, conf, [](const char*) -> const char* { return nullptr; }, Context::background());

  std::vector<Run> runs;
  for (int n : sizes) {
    const std::string id = "busy-" + std::to_string(n);
    sites->addAccount("baemin", id, "pw");
    sites->set("baemin.list@" + id, "virtual");
    sites->set("baemin.unanswered@" + id, std::to_string(n));
    sites->set("baemin.loadMs@" + id, std::to_string(loadMs));
    std::vector<reading::Account> accounts{{"baemin", id, "pw", "2026-12-01T09:00:00+09:00"}};
    sites->clearRequests();

    std::atomic<bool> done{false};
    std::atomic<std::size_t> peak{0}, first{0};
    std::thread sampler([&] {
      while (!done) {
        std::size_t now = treeRss("--remote-debugging-port=9334");
        if (now > 0 && first == 0) first = now;
        if (now > peak) peak = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
    auto t0 = std::chrono::steady_clock::now();
    // A phone of its own per size: each read starts from an empty saved list.
    std::string said;
    auto results = reading.reader()(data.path(), "0101234" + std::to_string(1000 + n).substr(0, 4), accounts,
                                    [&](std::string_view line) { said += std::string(line) + " | "; });
    auto t1 = std::chrono::steady_clock::now();
    done = true;
    sampler.join();

    double pauses = 0;
    for (const auto& r : sites->requests())
      if (r.path == "/__pause" && r.query.starts_with("ms=")) pauses += std::atof(r.query.c_str() + 3);
    Run run;
    run.reviews = n;
    run.read = !results.empty() && results[0].Read && !results[0].Partial &&
               results[0].Rows == n && results[0].Listed == n;
    run.wallMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    run.waitsMs = loginPausesMs + pauses;
    run.peakMb = static_cast<double>(peak) / (1024.0 * 1024.0);
    run.startMb = static_cast<double>(first) / (1024.0 * 1024.0);
    if (!results.empty())
      std::fprintf(stderr, "%d: read %s, rows %lld of %lld%s (%s)\n", n, results[0].Read ? "yes" : "no",
                   static_cast<long long>(results[0].Rows), static_cast<long long>(results[0].Listed),
                   results[0].Partial ? " (partial)" : "", said.c_str());
    runs.push_back(run);
  }

  std::printf("a busy Baemin read: virtualised list, 10 more after a %d ms spinner (login Chrome, headless)\n", loadMs);
  std::printf("  %8s  %9s  %9s  %6s  %13s  %9s  %s\n", "reviews", "wall ms", "waits ms", "ratio", "first MB",
              "peak MB", "complete");
  int status = 0;
  for (const auto& r : runs) {
    std::printf("  %8d  %9.0f  %9.0f  %6.2f  %13.0f  %9.0f  %s\n", r.reviews, r.wallMs, r.waitsMs, r.wallMs / r.waitsMs,
                r.startMb, r.peakMb, r.read ? "yes" : "NO");
    if (!r.read) status = 1;
  }
  return status;
}
