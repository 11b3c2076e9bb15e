#include "support/chromium.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/process.h"

namespace pelora::testing {
namespace {

namespace fs = std::filesystem;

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
  std::unique_ptr<Chromium> c(new Chromium());
  std::error_code ec;
  fs::path root = fs::temp_directory_path(ec);
  if (ec) root = "/tmp";
  std::string name = "pelora-chromium-XXXXXX";
  std::string tmpl = (root / name).string();
  if (!::mkdtemp(tmpl.data())) return fail("cannot make a temporary profile");
  c->profile_ = tmpl;

  std::vector<std::string> args = {"--remote-debugging-pipe", "--user-data-dir=" + c->profile_.string(),
                                   "--no-first-run", "--no-default-browser-check", "--window-size=1280,900"};
  for (auto& f : quietFlags()) args.push_back(f);
  for (auto& f : extraArgs) args.push_back(f);
  args.push_back("about:blank");
  auto child = platform::spawn({.exe = exe, .args = args, .ownGroup = true, .commandPipe = true});
  if (!child) return fail(child.error());
  c->child_ = std::move(*child);
  c->pipe_ = std::make_shared<browser::CdpPipe>(browser::commandPipeStream(c->child_->takeCommandPipe()));
  auto ready = browser::cdpListTargets(Context::background().withTimeout(std::chrono::seconds(15)), c->pipe_);
  if (!ready) return fail("Chromium did not answer on its pipe: " + ready.error().text());
  return c;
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
  if (!child_ || killed_) return;
  killed_ = true;
  if (pipe_) pipe_->shutdown();
  platform::killProcessTree(child_->pid());
  (void)child_->wait();
}

Result<browser::cdpPage> Chromium::pageWS() const {
  auto ctx = Context::background().withTimeout(std::chrono::seconds(5));
  auto targets = browser::cdpListTargets(ctx, pipe_);
  if (!targets) return fail(targets.error());
  for (const auto& t : *targets)
    if (t.Type == "page") return browser::cdpAttach(ctx, pipe_, t.ID);
  return newPage();
}

Result<browser::cdpPage> Chromium::newPage(const std::string& url) const {
  auto ctx = Context::background().withTimeout(std::chrono::seconds(5));
  nlohmann::json params = {{"url", url}};
  auto reply = pipe_->call(ctx, "", "Target.createTarget", &params, std::chrono::milliseconds(5000));
  if (!reply) return fail(reply.error());
  const json::Value* result = json::find(*reply, "result");
  auto id = result && result->is_object() ? json::textAt(*result, "targetId") : std::nullopt;
  if (!id) return fail("Target.createTarget: no target");
  return browser::cdpAttach(ctx, pipe_, *id);
}

}  // namespace pelora::testing
