// pelora-release: publishes agent releases. It makes the Ed25519 signing key, writes the
// release manifest, signs it, and checks a published manifest the way the agent would.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "core/settings.h"
#include "core/text.h"
#include "update/check.h"

namespace pelora::release {
namespace {

namespace fs = std::filesystem;

// Turns a command line into one of four release steps. run finds the command's row in the commands
// table, parse checks the options against that row's lists, and the row's function receives the
// resulting Args. The commands hand work on through files: keygen writes the key that sign reads,
// and manifest writes the file that sign signs, so sign has to follow every manifest change.
// verify works from the published URL instead. Usage errors exit with 2, failed commands with 1.
struct Args {
  std::map<std::string, std::vector<std::string>> options;  // repeatable
  bool help = false;

  // When an option is repeated the last value wins: --platform a --platform b gives b. back() has
  // an element to return because parse adds a name only together with a value.
  std::string get(const std::string& name, std::string fallback = {}) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second.back();
  }
  bool has(const std::string& name) const { return options.contains(name); }
};

struct Command {
  std::string_view name;
  std::string_view usage;  // after "pelora-release "
  std::string_view help;
  // Names without the leading dashes. parse refuses a name that is not listed here, so whatever
  // stands in required must stand here too.
  std::vector<std::string> options;
  std::vector<std::string> required;
  int (*run)(const Args&);
};

// Returns the exit code, so that a command can print its error and leave in one statement.
int failWith(const std::string& text) {
  std::cerr << "pelora-release: " << text << "\n";
  return 1;
}

// Starts at index 1 because args[0] is the command name. Arguments after --help are still checked,
// so an unknown option is an error even then.
Result<Args> parse(const std::vector<std::string>& args, const Command& cmd) {
  Args out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out.help = true;
      continue;
    }
    if (!a.starts_with("--") || a.size() < 3) return fail("unexpected argument " + a);
    std::string name = a.substr(2), value;
    auto eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else if (i + 1 < args.size()) {
      // The next word becomes the value whatever it looks like, even when it starts with dashes;
      // the increment keeps the loop from reading it again as an option.
      value = args[++i];
    } else {
      return fail("option --" + name + " needs a value");
    }
    if (std::find(cmd.options.begin(), cmd.options.end(), name) == cmd.options.end())
      return fail("unknown option --" + name);
    out.options[name].push_back(value);
  }
  // Only presence is checked: --key= passes with an empty value. A help request needs no required
  // options.
  if (!out.help)
    for (const auto& r : cmd.required)
      if (!out.has(r)) return fail("--" + r + " is required");
  return out;
}

// ---- keygen -------------------------------------------------------------------------------

int keygen(const Args& a) {
  const fs::path path = a.get("key");
  // The pair is made before the file, so a failure here leaves no empty key file behind.
  auto pair = crypto::ed25519Generate();
  if (!pair) return failWith(pair.error().text());
  // Created here and only here: an existing key is never overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return failWith("cannot create " + path.string() + ": " + std::strerror(errno));
  const std::string text = base64::encode(pair->privateKey) + "\n";
  // A short write counts as a failure too, as part of a key is of no use.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the condition so that it runs even after a failed write. Its own error
  // also means the key may not be stored.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    return failWith("cannot write " + path.string());
  }
  // Printed only once the private key is on disk, so no public key is given out without its
  // counterpart.
  std::cout << base64::encode(pair->publicKey) << "\n";
  return 0;
}

// ---- manifest -----------------------------------------------------------------------------

Result<json::Value> readManifest(const fs::path& path) {
  // A missing file is the normal first run and yields an empty release list.
  if (!files::exists(path)) return json::Value{{"releases", json::Value::array()}};
  auto body = files::readFileLimited(path, update::manifestLimit);
  if (!body) return fail(body.error());
  auto doc = json::parse(*body);
  if (!doc) return fail(doc.error().wrap(path.string()));
  if (!doc->is_object()) return fail(path.string() + ": not a JSON object");
  // The [] adds a null member when "releases" is absent, and the reference changes doc itself.
  // Callers can therefore count on a list being there.
  json::Value& releases = (*doc)["releases"];
  if (releases.is_null()) releases = json::Value::array();
  if (!releases.is_array()) return fail(path.string() + ": \"releases\" is not a list");
  return doc;
}

// Little-endian unsigned number of `size` bytes at `at`; 0 past the end.
std::uint32_t readLE(std::string_view b, std::size_t at, std::size_t size) {
  std::uint32_t v = 0;
  if (at + size > b.size()) return 0;
  // Goes from the highest byte down: for the bytes 64 86, v becomes 0x86 and then 0x8664. A size
  // above 4 would not fit the result.
  for (std::size_t i = size; i-- > 0;) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The platform key of an agent program: "windows-amd64" for an x86-64 Windows program (PE),
// "linux-amd64" for an x86-64 Linux one (ELF), "" for anything else.
std::string programPlatform(std::string_view b) {
  if (b.starts_with("MZ")) {
    std::uint32_t pe = readLE(b, 0x3c, 4);  // where the PE header starts
    // substr throws when the start is past the end, hence the min. The explicit length 4 keeps the
    // two zero bytes in the comparison. In a file too short for the offset field pe is 0, and the
    // text there is "MZ", so it doesn't match.
    if (b.substr(std::min<std::size_t>(pe, b.size())).starts_with(std::string_view("PE\0\0", 4)) &&
        readLE(b, pe + 4, 2) == 0x8664)
      return "windows-amd64";
  }
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x
  // escape. Byte 4 equal to 2 means 64-bit, and machine number 62 is x86-64.
  if (b.starts_with("\x7f" "ELF") && b.size() > 4 && b[4] == 2 && readLE(b, 18, 2) == 62) return "linux-amd64";
  return {};
}

// Every check comes before the single write at the end, so a refused call leaves the manifest as
// it was.
int manifest(const Args& a) {
  const fs::path path = a.get("manifest");
  const std::string version = text::trim(a.get("version"));
  const fs::path file = a.get("file");
  if (version.find_first_of("0123456789") == std::string::npos)
    return failWith("--version needs digits, e.g. 1.2.0");

  auto doc = readManifest(path);
  if (!doc) return failWith(doc.error().text());
  auto body = files::readFileLimited(file, update::fileLimit);
  if (!body) return failWith(body.error().text() + " (the agent takes files up to 80 MiB)");
  if (body->empty()) return failWith(file.string() + " is empty");
  // An agent installs the file as its program and starts it: for the platforms it knows, only a
  // program for that platform is published (not the zip, not the other system's build).
  const std::string found = programPlatform(*body);
  // Without --platform the file's own format decides; a file of neither known format falls back to
  // the platform this tool was built with.
  const std::string platform = a.get("platform", found.empty() ? std::string(update::platformKey) : found);
  // Other platform names pass without a look at the content. A Linux program given with --platform
  // windows-amd64 stops here.
  if ((platform == "windows-amd64" || platform == "linux-amd64") && found != platform)
    return failWith(file.string() + " is not an x86-64 " + (platform == "windows-amd64" ? "Windows" : "Linux") +
                    " program, so the " + platform + " agents could not run it");

  json::Value entry = {{"url", a.get("url", file.filename().string())},
                       {"sha256", text::hex(crypto::sha256(*body))},
                       {"size", static_cast<std::int64_t>(body->size())}};
  json::Value targets = json::Value::array();
  for (const auto& t : a.has("target") ? a.options.at("target") : std::vector<std::string>{"all"})
    targets.push_back(text::trim(t));

  // The release of the same version (as the agent compares them) is replaced, else one is added.
  json::Value* rel = nullptr;
  for (auto& r : (*doc)["releases"]) {
    // Entries that are not objects, or whose version is not a string, are skipped and stay in the
    // list untouched.
    auto v = r.is_object() ? r.find("version") : r.end();
    if (r.is_object() && v != r.end() && v->is_string() && update::CompareVersion(v->get<std::string>(), version) == 0) {
      rel = &r;
      break;
    }
  }
  if (!rel) {
    (*doc)["releases"].push_back(json::Value::object());
    // The pointer is taken after push_back, which may move the list's elements.
    rel = &(*doc)["releases"].back();
  }
  (*rel)["version"] = version;
  // Changing an existing release without --target keeps its targets; a new one gets "all".
  if (a.has("target") || !rel->contains("targets")) (*rel)["targets"] = targets;
  // Only a missing or malformed "files" is replaced. Entries for other platforms survive, so one
  // call per platform builds up a single release.
  if (!(*rel)["files"].is_object()) (*rel)["files"] = json::Value::object();
  (*rel)["files"][platform] = entry;

  if (auto w = files::writeAtomic(path, json::indented(*doc) + "\n"); !w) return failWith(w.error().text());
  std::cout << path.string() << ": " << version << " " << platform << " → " << entry["url"].get<std::string>()
            << " (" << body->size() << " bytes); sign it again\n";
  return 0;
}

// ---- sign ---------------------------------------------------------------------------------

Result<std::string> readKey(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("cannot read " + path.string() + ": " + std::strerror(errno));
  // The mask covers all group and other bits: 0600 passes, while 0640 leaves 040 and is refused.
  if ((st.st_mode & 077) != 0)
    return fail("key file " + path.string() + " is readable by others; chmod 600 it first");
  auto text = files::readFileLimited(path, 4096);
  if (!text) return fail(text.error());
  // The trim removes the newline that keygen writes after the Base64 text.
  auto key = base64::decode(text::trim(*text));
  if (!key || key->size() != 32) return fail(path.string() + " is not a key made by keygen");
  return *key;
}

int sign(const Args& a) {
  const fs::path path = a.get("manifest");
  auto key = readKey(a.get("key"));
  if (!key) return failWith(key.error().text());
  auto body = files::readFileLimited(path, update::manifestLimit);
  if (!body) return failWith(body.error().text() + " (the agent takes manifests up to 1 MiB)");
  // The parse is only a check. The signature covers the bytes as read, so reformatting the
  // manifest afterwards invalidates it.
  if (auto doc = json::parse(*body); !doc || !doc->is_object()) return failWith(path.string() + ": not a JSON object");
  auto sig = crypto::ed25519Sign(*key, *body);
  if (!sig) return failWith(sig.error().text());
  fs::path out = path;
  // Appends to the whole name: manifest.json becomes manifest.json.sig.
  out += ".sig";
  if (auto w = files::writeAtomic(out, base64::encode(*sig) + "\n"); !w) return failWith(w.error().text());
  std::cout << "signed " << path.string() << " → " << out.string() << "\n";
  return 0;
}

// ---- verify -------------------------------------------------------------------------------

int verify(const Args& a) {
  const std::string url = text::trim(a.get("url"));
  const std::string key = update::mustKey(a.get("public-key"));
  if (key.empty()) return failWith("--public-key is not the Base64 text of a 32-byte key");
  const std::string platform = a.get("platform", std::string(update::platformKey));
  std::string host = settings::hostOnly(url);
  // Drops the port, so example.com:8443 becomes example.com.
  if (auto colon = host.rfind(':'); colon != std::string::npos) host = host.substr(0, colon);

  update::Client client(host, a.get("ca-file"));
  // Both lambdas hold client by reference, so it has to outlive fetch.
  update::Fetcher fetch{[&] { return client.fetchDoc(url, key, platform); },
                        [&](const std::string& u) { return client.fetchFile(u); }};
  update::Verdict v = update::Evaluate(a.get("local"), url, host, nullptr, fetch);
  const std::string& reason = v.outcome.Reason;
  if (reason == "unreachable") return failWith("unreachable: " + v.error);
  std::cout << reason << " " << v.doc.Version << "\n";
  // The decision has already been printed by now; a hash mismatch only adds the error and exit
  // code 1.
  if (reason == "hash") return failWith("the file's size or SHA-256 does not match the manifest");
  return 0;
}

const std::vector<Command>& commands() {
  // Built on the first call and kept, so the references that run and overview use stay valid.
  static const std::vector<Command> list = {
      {"keygen", "keygen --key FILE",
       "Makes an Ed25519 key pair. The private key goes to FILE (created, never overwritten, mode 0600);\n"
       "the public key is printed as the Base64 text of the agent's update public key setting.",
       {"key"}, {"key"}, keygen},
      {"manifest", "manifest --manifest FILE --version V --file PATH [--platform P] [--target T]... [--url URL]",
       "Adds a release to the manifest FILE (created when missing), or changes the release of the same\n"
       "version: the file for platform P gets the URL (default the file's name, relative to the manifest),\n"
       "SHA-256 and size of PATH. P defaults to the platform PATH is a program for; for windows-amd64\n"
       "and linux-amd64, PATH must be that system's x86-64 program (pelora.exe, pelora), not the zip.\n"
       "Targets default to \"all\", the only target agents take. Sign the manifest afterwards.",
       {"manifest", "version", "file", "platform", "target", "url"}, {"manifest", "version", "file"}, manifest},
      {"sign", "sign --manifest FILE --key KEYFILE",
       "Writes FILE.sig, the Base64 Ed25519 signature of FILE's exact bytes. Upload both unchanged.\n"
       "Refuses a key file that others can read.",
       {"manifest", "key"}, {"manifest", "key"}, sign},
      {"verify", "verify --url MANIFEST_URL --public-key KEY --local VERSION [--platform P] [--ca-file PEM]",
       "Downloads the published manifest, its signature and, for a newer release, its file, as the agent\n"
       "would (https on the manifest's host only), and prints what an agent of version VERSION decides:\n"
       "newer, same or older with the release's version. Nothing is staged. Exit code 1 for a broken\n"
       "publication (unreachable, bad signature, no release for the platform, wrong hash).",
       {"url", "public-key", "local", "platform", "ca-file"}, {"url", "public-key", "local"}, verify},
  };
  return list;
}

void overview(std::ostream& out) {
  out << "usage: pelora-release COMMAND [options]   (COMMAND --help for more)\n";
  for (const auto& c : commands()) out << "  pelora-release " << c.usage << "\n";
}

int run(const std::vector<std::string>& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    // Help that was asked for goes to standard output with code 0; a call without arguments is a
    // usage error.
    overview(args.empty() ? std::cerr : std::cout);
    return args.empty() ? 2 : 0;
  }
  for (const auto& c : commands()) {
    if (c.name != args[0]) continue;
    auto parsed = parse(args, c);
    if (!parsed) {
      std::cerr << "pelora-release " << c.name << ": " << parsed.error().text() << " (usage: pelora-release "
                << c.usage << ")\n";
      return 2;
    }
    if (parsed->help) {
      std::cout << "usage: pelora-release " << c.usage << "\n\n" << c.help << "\n";
      return 0;
    }
    return c.run(*parsed);
  }
  std::cerr << "pelora-release: unknown command " << args[0] << " (pelora-release --help lists them)\n";
  return 2;
}

}  // namespace
}  // namespace pelora::release

// Drops the program name, so args[0] is the command.
int main(int argc, char** argv) { return pelora::release::run(std::vector<std::string>(argv + 1, argv + argc)); }
