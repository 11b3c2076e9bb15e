/*
 * Runs an update check as narrowing steps: fetch the signed manifest, compare versions, download
 * and hash the file, ask whether a restart is allowed, stage the file, start the swap process.
 * Evaluate goes as far as the decision, CheckWith adds staging and the process start, and Check
 * supplies the configured addresses, key and downloads. Decide ranks the outcomes and can run
 * twice per check, before and after the file download. Watch repeats a check after each wait, and
 * StartWatcher runs that loop on its own thread.
 */
#include "update/check.h"

#include <thread>

#include "core/files.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/detached.h"

namespace pelora::update {

namespace {

Outcome reason(std::string r) { return Outcome{false, std::move(r), {}}; }

// The error text goes into Verdict::error alone. CheckWith passes on just the outcome, so the text
// ends there.
Verdict unreachable(const Error& err) { return Verdict{reason("unreachable"), {}, {}, err.text()}; }

}  // namespace

Outcome Decide(std::string_view local, const Doc& doc, bool reachable, bool hashOK, bool busy) {
  if (!reachable || text::trim(doc.Version).empty()) return reason("unreachable");
  // Local "1.2.0" against "1.10.0" gives -1, which falls through to the hash and busy tests.
  int c = CompareVersion(local, doc.Version);
  if (c == 0) return reason("same");
  if (c == 1) return reason("older");
  if (!hashOK) return reason("hash");
  if (busy) return reason("busy");
  return reason("newer");
}

Verdict Evaluate(std::string_view local, const std::string& docURL, std::string_view releaseHost, const Busy& busy,
                 const Fetcher& fetch) {
  if (!fetch.Doc) return unreachable(Error("no manifest download"));
  auto doc = fetch.Doc();
  if (!doc) return unreachable(doc.error());

  // Nothing newer: nothing more is downloaded. A newer release is "hash" until its file is checked.
  Outcome first = Decide(local, *doc, true, false, false);
  if (first.Reason != "hash") return Verdict{first, *doc, {}, {}};

  auto url = FileURL(docURL, doc->File, releaseHost);
  if (!url) return unreachable(url.error());
  if (!fetch.File) return unreachable(Error("no file download"));
  auto file = fetch.File(*url);
  if (!file) return unreachable(file.error());

  // The bytes hashed here are the same in-memory bytes that Stage writes later, so nothing can
  // change between the two.
  bool hashOK = MatchHash(*file, doc->SHA256, doc->Size);
  bool isBusy = busy && busy();  // read once, right before staging
  Outcome second = Decide(local, *doc, true, hashOK, isBusy);
  // For "hash" or "busy" the downloaded bytes are dropped, so a later check downloads the file
  // again.
  if (second.Reason != "newer") return Verdict{second, *doc, {}, {}};
  return Verdict{second, *doc, std::move(*file), {}};
}

Outcome CheckWith(std::string_view local, const std::filesystem::path& exe, const std::string& docURL,
                  std::string_view releaseHost, const Busy& busy, const Fetcher& fetch, const Starter& start) {
  Verdict v = Evaluate(local, docURL, releaseHost, busy, fetch);
  if (v.outcome.Reason != "newer") return v.outcome;

  auto staged = Stage(exe, v.file);
  if (!staged) return reason("unreachable");
  // Restart is set once the swap process has started. The staged file must then stay, because that
  // process finds it by its name beside `exe`.
  if (start && start(exe, {"-apply-update"})) return Outcome{true, "newer", *staged};
  (void)files::removeFile(*staged);
  return reason("unreachable");
}

Outcome Check(std::string_view local, const std::filesystem::path& exe, const Busy& busy, const Starter& start) {
  const settings::Settings& s = settings::current();
  std::string host = text::trim(s.updateReleaseHost);
  std::string docURL = text::trim(s.updateManifestURL);
  // With both settings blank docURL stays empty, which AllowedReleaseURL refuses, so the check
  // ends "unreachable".
  if (docURL.empty() && !host.empty()) docURL = "https://" + host + std::string(manifestPath);
  Client client(host, s.updateCAFile);
  return CheckWith(local, exe, docURL, host, busy, ProductionFetcher(docURL, mustKey(s.updatePublicKey), client),
                   start ? start : Starter(platform::StartDetached));
}

bool Wait(const Context& stop, std::chrono::nanoseconds d) {
  return stop.sleepFor(std::chrono::duration_cast<Context::clock::duration>(d));
}

void Watch(const Context& stop, std::chrono::nanoseconds every, const Waiter& wait,
           const std::function<void()>& check) {
  // Both branches of the conditional yield a temporary Waiter, and binding it to the reference
  // keeps it alive until Watch returns.
  const Waiter& w = wait ? wait : Waiter(Wait);
  // Zero and negative periods also become the default, which keeps the loop from running checks
  // without a pause.
  std::chrono::nanoseconds period = every < std::chrono::nanoseconds(1) ? defaultWatchPeriod : every;
  while (w(stop, period)) check();
}

void StartWatcher(std::string local, std::filesystem::path exe, Busy busy, std::chrono::nanoseconds every,
                  Starter start, std::function<void()> restart) {
  // The thread outlives this call, so the lambda owns its copies of the arguments.
  std::thread([local = std::move(local), exe = std::move(exe), busy = std::move(busy), every, start = std::move(start),
               restart = std::move(restart)] {
    Watch(Context::background(), every, {}, [&] {
      // `restart` runs on the watcher thread, and the loop goes on waiting if it returns.
      if (Check(local, exe, busy, start).Restart) restart();
    });
  }).detach();
}

}  // namespace pelora::update
