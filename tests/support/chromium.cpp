/*
 * Runs a real browser for tests and talks to its DevTools over HTTP. start() makes a profile
 * folder, launches the process, then polls until the browser has written its port and answers on
 * it; the base address found there serves pageWS() and newPage(). The object takes over the folder
 * and the process as soon as each exists, so an early return from start() cleans up through the
 * destructor.
 */
#include "support/chromium.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/files.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/process.h"

namespace pelora::testing {
namespace {

namespace fs = std::filesystem;

// Serves both as the readiness probe in start() and as the lookup in pageWS(). An empty list is a
// success; a failed request, another status or a body that is not an array is an error.
Result<std::vector<json::Value>> listTargets(const std::string& base) {
  http::Request req;
  req.url = base + "/json/list";
  req.timeout = std::chrono::milliseconds(2000);
  auto resp = http::send(req);
  if (!resp) return fail(resp.error());
  if (resp->status != 200) return fail("/json/list: status " + std::to_string(resp->status));
  auto doc = json::parse(resp->body);
  if (!doc || !doc->is_array()) return fail("/json/list: not an array");
  return std::vector<json::Value>(doc->begin(), doc->end());
}

}  // namespace

fs::path Chromium::binary() {
  // An override that is set but empty counts as unset, and the search goes on with the fixed path
  // and then PATH.
  if (const char* set = std::getenv("PELORA_TEST_CHROMIUM"); set && *set) return set;
  if (files::exists("/usr/lib/chromium/chromium")) return "/usr/lib/chromium/chromium";
  for (const char* name : {"chromium", "google-chrome"})
    if (auto p = platform::findOnPath(name); !p.empty()) return p;
  return {};
}

std::vector<std::string> Chromium::quietFlags() {
  // The last two literals have no comma between them and join into one flag, as the disabled
  // features must form a single list.
  return {"--headless=new",
          "--no-sandbox",
          "--disable-gpu",
          "--disable-dev-shm-usage",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--disable-default-apps",
          "--no-pings",
          "--disable-domain-reliability",
          "--disable-client-side-phishing-detection",
          "--disable-breakpad",
          "--metrics-recording-only",
          "--no-service-autorun",
          "--password-store=basic",
          "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication,"
          "NetworkTimeServiceQuerying"};
}

Result<std::unique_ptr<Chromium>> Chromium::start(const std::vector<std::string>& extraArgs) {
  fs::path exe = binary();
  if (exe.empty()) return fail("no Chromium binary found");
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<Chromium> c(new Chromium());
  std::error_code ec;
  fs::path root = fs::temp_directory_path(ec);
  if (ec) root = "/tmp";
  std::string name = "pelora-chromium-XXXXXX";
  std::string tmpl = (root / name).string();
  // mkdtemp replaces the X's in place, so tmpl must be a writable string and holds the real folder
  // name only after the call.
  if (!::mkdtemp(tmpl.data())) return fail("cannot make a temporary profile");
  c->profile_ = tmpl;

  std::vector<std::string> args = {"--remote-debugging-port=0", "--user-data-dir=" + c->profile_.string(),
                                   "--no-first-run", "--no-default-browser-check", "--window-size=1280,900"};
  for (auto& f : quietFlags()) args.push_back(f);
  // Callers' flags follow the defaults because Chromium keeps the last value of a repeated switch:
  // a --window-size=800,600 passed here wins over 1280,900.
  for (auto& f : extraArgs) args.push_back(f);
  args.push_back("about:blank");
  auto child = platform::spawn({.exe = exe, .args = args, .ownGroup = true});
  if (!child) return fail(child.error());
  c->child_ = std::move(*child);

  // Chromium writes its port to the first line of DevToolsActivePort once it listens.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < until) {
    if (auto body = files::readFile(c->profile_ / "DevToolsActivePort")) {
      auto lines = text::split(*body, '\n');
      if (!lines.empty() && !text::trim(lines[0]).empty()) {
        c->port_ = std::atoi(text::trim(lines[0]).c_str());
        c->base_ = "http://127.0.0.1:" + std::to_string(c->port_);
        // A port in the file does not prove that the browser answers yet, so a failed listing only
        // leads to another round.
        if (auto targets = listTargets(c->base_)) return c;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail("Chromium did not open its DevTools port in time");
}

Chromium::~Chromium() {
  // The browser must be gone before its profile is removed, or it could write files back during
  // the removal. The error code overload keeps the destructor from throwing.
  kill();
  std::error_code ec;
  if (!profile_.empty()) fs::remove_all(profile_, ec);
}

int Chromium::pid() const { return child_ ? child_->pid() : 0; }

void Chromium::kill() {
  // Once the process has been waited for, the system may give its pid to another one, so a second
  // call must not signal it again. child_ is kept, and pid() still answers.
  if (!child_ || killed_) return;
  killed_ = true;
  platform::killProcessTree(child_->pid());
  (void)child_->wait();
}

Result<std::string> Chromium::pageWS() const {
  auto targets = listTargets(base_);
  if (!targets) return fail(targets.error());
  // Targets can also be workers and the like, so the first one of type "page" is taken; with no
  // page at all, a new tab is opened.
  for (const auto& t : *targets) {
    if (t.value("type", "") == "page") return t.value("webSocketDebuggerUrl", "");
  }
  return newPage();
}

Result<std::string> Chromium::newPage(const std::string& url) const {
  http::Request req;
  // Chromium refuses a GET on /json/new. The address forms the whole query, with no parameter name
  // before it.
  req.method = "PUT";
  req.url = base_ + "/json/new?" + url;
  req.timeout = std::chrono::milliseconds(5000);
  auto resp = http::send(req);
  if (!resp) return fail(resp.error());
  if (resp->status != 200) return fail("/json/new: status " + std::to_string(resp->status));
  auto doc = json::parse(resp->body);
  if (!doc || !doc->is_object()) return fail("/json/new: not an object");
  return doc->value("webSocketDebuggerUrl", "");
}

}  // namespace pelora::testing
