#include "manager/cli.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <csignal>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <pthread.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include "core/platforms.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "manager/admin_key.h"
#include "manager/auth.h"
#include "replies/chat_writer.h"
#include "manager/console.h"
#include "manager/console_store.h"
#include "manager/copy.h"
#include "manager/http_server.h"
#include "manager/storage.h"
#include "manager/table.h"

namespace pelora::manager {
namespace {

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  bool help = false;
  std::istream* in = nullptr;  // where a new password is read from
};

// One row of the command table, which drives parsing, the argument count check, the help text and
// the call itself. A new command needs a row in commands() and a function with the signature of
// run.
struct Command {
  std::string_view name;
  std::string_view usage;    // after "pelora-manager "
  std::string_view summary;  // one line for the overview
  std::string_view detail;   // what --help adds
  // Names without dashes. parse refuses whatever is not listed here, so an option that a command
  // reads through opt must also be in its set.
  std::set<std::string> options;
  // Bounds on the positional words, checked before run is called. A command may therefore index
  // positional up to minArgs - 1 without a check of its own.
  std::size_t minArgs = 0, maxArgs = 0;
  int (*run)(const Args&, std::ostream&, std::ostream&);
};

// Walks the words from index from and stops at the first mistake. A repeated option keeps its last
// value. A single-dash word such as "-x", or a bare "--", is not an option here and counts as
// positional.
Result<Args> parse(const std::vector<std::string>& args, std::size_t from, const std::set<std::string>& allowed) {
  Args out;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out.help = true;
    } else if (a.size() > 2 && a.starts_with("--")) {
      std::string name = a.substr(2), value;
      auto eq = name.find('=');
      bool inline_ = eq != std::string::npos;
      if (inline_) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      if (!allowed.contains(name)) return fail("unknown option --" + name);
      if (!inline_) {
        if (i + 1 >= args.size()) return fail("option --" + name + " needs a value");
        // Takes the next word whatever it looks like and moves i past it, so that it is not read
        // again as a positional word. In "--db --help" the value of db is "--help" and no help is
        // shown.
        value = args[++i];
      }
      out.options[name] = value;
    } else {
      out.positional.push_back(a);
    }
  }
  return out;
}

std::string opt(const Args& a, const std::string& name, std::string_view fallback) {
  auto it = a.options.find(name);
  return it == a.options.end() ? std::string(fallback) : it->second;
}

// Epoch milliseconds as local time for a table cell; zero or less means no time is recorded and
// leaves the cell empty. The text is cut to 16 characters and its eleventh becomes a space, so a
// stamp shaped like 2000-01-02T09:30:00 is shown as 2000-01-02 09:30.
std::string when(std::int64_t ms) {
  if (ms <= 0) return "";
  std::string t = timefmt::local(Time(std::chrono::milliseconds(ms)));
  t = t.substr(0, 16);
  if (t.size() > 10) t[10] = ' ';
  return t;
}

// The phone of a shop or manager as typed: digits with optional hyphens or spaces.
Result<std::string> phoneArg(const std::string& raw) {
  // The shape is tested on the raw text, so a word with letters or a leading '+' is refused
  // instead of being reduced to its digits. "010-1234-5678" passes and comes back as the 11 digits
  // 01012345678, the form used for every look-up here.
  bool shape = !raw.empty() && std::all_of(raw.begin(), raw.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == ' ';
  });
  std::string digits = text::digitsOnly(raw);
  if (!shape || digits.size() < 8 || digits.size() > 11)
    return fail("\"" + raw + "\" is not a phone number (8 to 11 digits, hyphens allowed)");
  return digits;
}

// Opens the database for a one-shot command, where a small pool is enough. cmdServe builds its
// Storage itself because it sets the connection count and the cache size from its options.
Result<std::unique_ptr<Storage>> openStorage(const Args& a, std::size_t pool = 2) {
  auto db = openDb(opt(a, "db", defaultDb), pool);
  if (!db) return fail(db.error());
  return std::make_unique<Storage>(std::move(*db));
}

// Returns the exit code 1, so that a command can report an error and leave in one return
// statement.
int failWith(std::ostream& err, const std::string& text) {
  err << "pelora-manager: " << text << '\n';
  return 1;
}

// Wall-clock time in the unit of the stored stamps, which when and unreadFlag rely on:
// milliseconds since the epoch.
std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::system().now().time_since_epoch()).count();
}

// Writes what a command did to the audit log; a failure to do so is told, the command stands.
void auditCommand(Storage& st, std::ostream& err, std::string action, std::string shop, std::string detail = {}) {
  if (auto r = ConsoleStore(st.db()).audit(commandAudit(std::move(action), std::move(shop), std::move(detail), nowMillis()));
      !r)
    err << "pelora-manager: the audit log was not written: " << r.error().text() << '\n';
}

// One line of `in` without its line end; nothing at the end of the input.
std::optional<std::string> readLine(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A new password: on a terminal asked twice without echo, otherwise the first line of the
// standard input. Never an argument, so that it stays out of the shell's history and the
// process list.
Result<std::string> newPassword(std::istream& in, std::ostream& err) {
  bool terminal = &in == &std::cin && ::isatty(STDIN_FILENO);
  std::optional<std::string> first, second;
  if (terminal) {
    termios before{};
    ::tcgetattr(STDIN_FILENO, &before);
    termios quiet = before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    err << "new password: " << std::flush;
    first = readLine(in);
    err << "\nthe same again: " << std::flush;
    second = readLine(in);
    err << '\n';
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    if (first && second && *first != *second) return fail("the two passwords differ; nothing was changed");
  } else {
    first = readLine(in);
  }
  if (!first || first->empty()) return fail("no password given (type it when asked, or send it on standard input)");
  if (text::codePoints(*first) < 8) return fail("the password needs at least 8 characters");
  if (text::codePoints(*first) > 128) return fail("the password is longer than 128 characters");
  return *first;
}

// ---- commands ---------------------------------------------------------------------------

int cmdKeygen(const Args& a, std::ostream& out, std::ostream& err) {
  // Tested here because the table can only say which options are allowed, not which are required.
  // After this test the empty fallback given to opt below is not reached.
  if (!a.options.contains("key")) return failWith(err, "keygen needs --key FILE");
  auto pub = makeKeyFile(opt(a, "key", ""));
  if (!pub) return failWith(err, pub.error().text());
  out << *pub << '\n';
  return 0;
}

// Derives the public key again from the private key file, so it need not be stored anywhere else.
int cmdPubkey(const Args& a, std::ostream& out, std::ostream& err) {
  if (!a.options.contains("key")) return failWith(err, "pubkey needs --key FILE");
  auto key = readKeyFile(opt(a, "key", ""));
  if (!key) return failWith(err, key.error().text());
  auto pub = publicKeyOf(*key);
  if (!pub) return failWith(err, pub.error().text());
  out << *pub << '\n';
  return 0;
}

// Reads an option as a whole number from 1 to max. The fallback goes through the same text and the
// same range check, so it has to lie within the range too.
Result<int> positiveNumber(const Args& a, const std::string& name, int fallback, int max) {
  std::string v = opt(a, name, std::to_string(fallback));
  int n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // All of the text must be used up: "12x" stops at the x and is refused, as are an empty value
  // and a leading space or '+'. A number too large for int sets ec, and "-5" parses but falls
  // below 1.
  if (ec != std::errc() || p != v.data() + v.size() || n < 1 || n > max)
    return fail("--" + name + " must be a number from 1 to " + std::to_string(max));
  return n;
}

using replies::ChatWriter;
using replies::ChatWriterOptions;
using replies::CommentWriter;
using replies::TemplateWriter;

// The reply writer that --writer asks for, or none for the template writer alone.
Result<std::unique_ptr<ChatWriter>> chatWriterFor(const Args& a, const CommentWriter& templates,
                                                  ChatWriter::Log log) {
  // There are three outcomes: an error, a success holding a null pointer, which means the
  // templates alone, or a success holding a chat writer. The caller must test the Result first and
  // the pointer second. The chat writer is given templates as its fallback, so templates must
  // outlive it.
  std::string kind = opt(a, "writer", "template");
  if (kind == "template") {
    if (a.options.contains("writer-url") || a.options.contains("writer-model"))
      return fail("--writer-url and --writer-model go with --writer openai-compatible");
    return std::unique_ptr<ChatWriter>();
  }
  if (kind != "openai-compatible") return fail("--writer must be template or openai-compatible");
  if (!a.options.contains("writer-url") || !a.options.contains("writer-model"))
    return fail("--writer openai-compatible needs --writer-url URL and --writer-model NAME");
  auto seconds = positiveNumber(a, "writer-timeout", 20, 600);
  if (!seconds) return fail(seconds.error());
  ChatWriterOptions o;
  o.url = opt(a, "writer-url", "");
  o.model = opt(a, "writer-model", "");
  o.timeout = std::chrono::seconds(*seconds);
  // The key is taken from the environment, as no option carries it. Without the variable apiKey
  // stays empty, which suits a model server that needs no key.
  if (const char* k = std::getenv("PELORA_WRITER_KEY")) o.apiKey = text::trim(k);
  return ChatWriter::make(std::move(o), templates, std::move(log));
}

int cmdServe(const Args& a, std::ostream& out, std::ostream& err) {
  if (!a.options.contains("key")) return failWith(err, "serve needs --key FILE (make one with keygen)");
  auto key = readKeyFile(opt(a, "key", ""));
  if (!key) return failWith(err, key.error().text());
  auto listen = splitListen(opt(a, "listen", defaultListen));
  if (!listen) return failWith(err, listen.error().text());
  // Two workers and two database connections per core: more only wait for the processors (and
  // on PostgreSQL for its processes) and answer slower, and on SQLite each maps the file once more.
  int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  auto threads = positiveNumber(a, "threads", 2 * cores, 1024);
  if (!threads) return failWith(err, threads.error().text());
  auto next = positiveNumber(a, "next", 300, 86400);
  if (!next) return failWith(err, next.error().text());
  auto conns = positiveNumber(a, "db-connections", *threads, 1024);
  if (!conns) return failWith(err, conns.error().text());
  auto cached = positiveNumber(a, "cached-shops", static_cast<int>(Storage::defaultCachedStates), 10'000'000);
  if (!cached) return failWith(err, cached.error().text());
  ConsoleOptions co;
  auto idle = positiveNumber(a, "session-idle", static_cast<int>(co.idle.count()), 7 * 86400);
  if (!idle) return failWith(err, idle.error().text());
  auto life = positiveNumber(a, "session-max", static_cast<int>(co.lifetime.count()), 30 * 86400);
  if (!life) return failWith(err, life.error().text());
  co.idle = std::chrono::seconds(*idle);
  co.lifetime = std::chrono::seconds(*life);

  // The signal thread alone takes SIGINT and SIGTERM.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::string dbUrl = opt(a, "db", defaultDb);
  if (urlHasPassword(dbUrl))
    err << "pelora-manager: the --db URL holds a password, which every user of this machine can read on "
           "its command line: put it in a file only you can read and name it in PELORA_DB_PASSWORD_FILE\n";
  auto db = openDb(dbUrl, static_cast<std::size_t>(*conns));
  if (!db) return failWith(err, db.error().text());
  // The database holds password hashes: files of older versions (made 0644) are made private.
  auto madePrivate = makeSqliteFilesPrivate(dbUrl);
  if (!madePrivate) return failWith(err, madePrivate.error().text());
  for (const auto& name : *madePrivate)
    err << "pelora-manager: " << name << " could be read by other users; it is now mode 0600\n";
  Storage storage(std::move(*db), static_cast<std::size_t>(*cached));
  Options options;
  options.nextSeconds = *next;
  std::mutex logMu;
  auto log = [&](std::string_view line) {
    std::lock_guard lock(logMu);
    err << timefmt::local(Clock::system().now()) << ' ' << line << std::endl;
  };
  TemplateWriter templates;
  auto chat = chatWriterFor(a, templates, log);
  if (!chat) return failWith(err, chat.error().text());
  const CommentWriter& writer = *chat ? static_cast<const CommentWriter&>(**chat) : templates;
  Service service(storage, *key, writer, Clock::system(), options, log);
  if (auto r = service.queuePendingComments(); !r) return failWith(err, r.error().text());
  ServeOptions so;
  so.threads = static_cast<std::size_t>(*threads);
  for (const auto& proxy : text::split(opt(a, "trusted-proxy", ""), ','))
    if (!text::trim(proxy).empty()) so.trustedProxies.push_back(text::trim(proxy));
  // Every open connection is a file descriptor: take as many as the system allows.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  Console console(storage, service, Clock::system(), co, log);
  HttpServer server(service, so, &console);
  auto port = server.bind(listen->first, listen->second);
  if (!port) return failWith(err, port.error().text());
  std::string host = listen->first.find(':') != std::string::npos ? "[" + listen->first + "]" : listen->first;
  out << fmt::format("pelora-manager: serving http://{}:{}{} ({}, {} threads, {} database connections)", host,
                     *port, apiPath, redactUrl(dbUrl), *threads, *conns)
      << '\n'
      << fmt::format("pelora-manager: web console at http://{}:{}/console/", host, *port) << std::endl;

  std::jthread serving([&] { server.serve(); });
  int sig = 0;
  sigwait(&stopSignals, &sig);
  server.stop();
  serving.join();
  out << "pelora-manager: stopped" << std::endl;
  return 0;
}

int cmdManagers(const Args& a, std::ostream& out, std::ostream& err) {
  const std::string& sub = a.positional.empty() ? std::string() : a.positional[0];
  if (sub == "add") {
    if (a.positional.size() != 3) return failWith(err, "usage: pelora-manager managers add PHONE NAME");
    auto phone = phoneArg(a.positional[1]);
    if (!phone) return failWith(err, phone.error().text());
    std::string name = text::trim(a.positional[2]);
    if (name.empty()) return failWith(err, "the manager's name is empty");
    auto st = openStorage(a);
    if (!st) return failWith(err, st.error().text());
    if (auto r = (*st)->addManager({*phone, name, nowMillis()}); !r) return failWith(err, r.error().text());
    auditCommand(**st, err, "manager-add", "", "중간관리자 " + *phone + ": " + name);
    out << fmt::format("middle manager {} ({}) registered; shops enter {} as their approval code\n", name, *phone,
                       *phone);
    return 0;
  }
  if (sub == "passwd") {
    if (a.positional.size() != 2) return failWith(err, "usage: pelora-manager managers passwd PHONE");
    auto phone = phoneArg(a.positional[1]);
    if (!phone) return failWith(err, phone.error().text());
    auto st = openStorage(a);
    if (!st) return failWith(err, st.error().text());
    ConsoleStore console((*st)->db());
    auto m = console.staff(roleManager, *phone);
    if (!m) return failWith(err, m.error().text());
    if (!*m) return failWith(err, "no middle manager with phone " + *phone + " (add one with managers add)");
    auto pw = newPassword(*a.in, err);
    if (!pw) return failWith(err, pw.error().text());
    auto hash = hashPassword(*pw, PasswordCost{});
    if (!hash) return failWith(err, hash.error().text());
    if (auto r = console.setPassword(roleManager, *phone, *hash); !r) return failWith(err, r.error().text());
    auto ended = console.endSessions(roleManager, *phone);
    if (!ended) return failWith(err, ended.error().text());
    auditCommand(**st, err, "manager-password", "", "중간관리자 " + *phone);
    out << fmt::format("console password of {} ({}) set; {} session(s) ended\n", (*m)->name, *phone, *ended);
    return 0;
  }
  if (sub == "list") {
    if (a.positional.size() != 1) return failWith(err, "usage: pelora-manager managers list");
    auto st = openStorage(a);
    if (!st) return failWith(err, st.error().text());
    auto list = (*st)->managers();
    if (!list) return failWith(err, list.error().text());
    auto staff = ConsoleStore((*st)->db()).managers();
    if (!staff) return failWith(err, staff.error().text());
    Table t({"PHONE (APPROVAL CODE)", "NAME", "ADDED", "CONSOLE"});
    for (const auto& m : *staff)
      t.add({m.phone, cell(m.name, 30), when(m.createdAt),
             m.disabled ? "disabled" : m.passwordHash.empty() ? "no password" : "can sign in"});
    if (t.empty()) out << "no middle managers yet (add one with: pelora-manager managers add PHONE NAME)\n";
    else t.print(out);
    return 0;
  }
  return failWith(err, "usage: pelora-manager managers add PHONE NAME | managers passwd PHONE | managers list");
}

int cmdAdmins(const Args& a, std::ostream& out, std::ostream& err) {
  const std::string& sub = a.positional.empty() ? std::string() : a.positional[0];
  if (sub == "add" || sub == "passwd") {
    bool adding = sub == "add";
    if (a.positional.size() != (adding ? 3u : 2u))
      return failWith(err, adding ? "usage: pelora-manager admins add PHONE NAME" : "usage: pelora-manager admins passwd PHONE");
    auto phone = phoneArg(a.positional[1]);
    if (!phone) return failWith(err, phone.error().text());
    std::string name = adding ? text::trim(a.positional[2]) : std::string();
    if (adding && name.empty()) return failWith(err, "the admin's name is empty");
    auto st = openStorage(a);
    if (!st) return failWith(err, st.error().text());
    ConsoleStore console((*st)->db());
    auto before = console.staff(roleAdmin, *phone);
    if (!before) return failWith(err, before.error().text());
    if (!adding && !*before) return failWith(err, "no admin with phone " + *phone + " (add one with admins add)");
    if (!adding) name = (*before)->name;
    auto pw = newPassword(*a.in, err);
    if (!pw) return failWith(err, pw.error().text());
    auto hash = hashPassword(*pw, PasswordCost{});
    if (!hash) return failWith(err, hash.error().text());
    if (auto r = console.addAdmin(*phone, name, *hash, *before ? (*before)->createdAt : nowMillis()); !r)
      return failWith(err, r.error().text());
    auto ended = console.endSessions(roleAdmin, *phone);
    if (!ended) return failWith(err, ended.error().text());
    auditCommand(**st, err, adding ? "admin-add" : "admin-password", "", "관리자 " + *phone + ": " + name);
    out << fmt::format("admin {} ({}) can sign in to the console at /console/\n", name, *phone);
    return 0;
  }
  if (sub == "list") {
    if (a.positional.size() != 1) return failWith(err, "usage: pelora-manager admins list");
    auto st = openStorage(a);
    if (!st) return failWith(err, st.error().text());
    auto list = ConsoleStore((*st)->db()).admins();
    if (!list) return failWith(err, list.error().text());
    Table t({"PHONE", "NAME", "ADDED", "CONSOLE"});
    for (const auto& m : *list)
      t.add({m.phone, cell(m.name, 30), when(m.createdAt), m.disabled ? "disabled" : "can sign in"});
    if (t.empty()) out << "no admins yet (add one with: pelora-manager admins add PHONE NAME)\n";
    else t.print(out);
    return 0;
  }
  return failWith(err, "usage: pelora-manager admins add PHONE NAME | admins passwd PHONE | admins list");
}

// "배민 확인, 요기요 —": each account's link state for its current saved version.
std::string linksText(const ShopLine& l) {
  // Four cases: no link state yet gives a dash, 연동확인 gives 확인, 연동불가 gives 계정재입력 with the stored
  // reason in brackets, and any other word is shown as 대기. A shop without links gives an empty
  // text.
  std::string out;
  for (const auto& k : l.links) {
    if (!out.empty()) out += ", ";
    out += platforms::label(k.platform) + " ";
    if (k.link.empty()) out += "—";
    else if (k.link == "연동확인") out += "확인";
    else if (k.link == "연동불가") out += "계정재입력(" + k.reason + ")";
    else out += "대기";
  }
  return out;
}

// An approved shop with accounts that has had no read result (or, with none yet, since its
// accounts arrived) for longer than `limit`: nobody is reading its reviews.
std::string unreadFlag(const ShopLine& l, std::int64_t now, std::int64_t limit) {
  if (l.shop.status != wire::statusApproved || l.accounts == 0) return "";
  // A time of 0 stands for "not yet", so a shop that was never read is measured from the arrival
  // of its accounts, and one with neither time is not flagged.
  std::int64_t since = l.lastRead != 0 ? l.lastRead : l.accountsAt;
  if (since == 0 || now - since <= limit) return "";
  // Whole hours, rounded down. With the limit of 6 hours (21600000 ms), a read 27000000 ms ago
  // gives "no read for 7h", though 7.5 hours have passed; a read exactly 6 hours ago is not
  // flagged yet.
  std::string flag = fmt::format("{} {}h", l.lastRead != 0 ? "no read for" : "never read,", (now - since) / 3600000);
  if (!l.shop.reading) flag += " (reading off)";
  return flag;
}

int cmdShops(const Args& a, std::ostream& out, std::ostream& err) {
  std::string status = opt(a, "status", "");
  if (!status.empty() && !isStatusWord(status)) return failWith(err, "--status must be 대기, 승인, 거절 or 중지");
  auto hours = positiveNumber(a, "unread", 6, 24 * 365);
  if (!hours) return failWith(err, hours.error().text());
  // --unread does two jobs: its value is the limit for the UNREAD column, and its presence hides
  // the shops without a flag. "--unread 6" therefore computes the same flags as no option at all,
  // but lists fewer rows.
  bool onlyUnread = a.options.contains("unread");
  auto st = openStorage(a);
  if (!st) return failWith(err, st.error().text());
  auto list = (*st)->shops(status);
  if (!list) return failWith(err, list.error().text());
  // Widened to 64 bits before multiplying: the largest limit, 8760 hours, is 31536000000 ms and
  // does not fit a 32-bit int. One value of now serves all rows, so they are judged at the same
  // moment.
  std::int64_t now = nowMillis(), limit = std::int64_t{*hours} * 3600000;
  Table t({"PHONE", "SHOP", "OWNER", "BIZ NO", "MANAGER", "STATUS", "READING", "ACCOUNTS", "OPEN REVIEWS",
           "SIGNED UP", "LAST READ", "LINKS", "UNREAD"});
  for (const auto& l : *list) {
    const Shop& s = l.shop;
    std::string flag = unreadFlag(l, now, limit);
    if (onlyUnread && flag.empty()) continue;
    t.add({s.phone, cell(s.shopName, 24), cell(s.ownerName, 12), s.bizNo, s.managerPhone, s.status,
           s.reading ? "on" : "off", std::to_string(l.accounts), std::to_string(l.openReviews), when(s.signedUpAt),
           l.lastRead != 0 ? when(l.lastRead) : "never", linksText(l), flag});
  }
  if (t.empty())
    out << (onlyUnread ? "no shops without reads\n"
                       : status.empty() ? "no shops\n" : "no shops with status " + status + "\n");
  else t.print(out);
  return 0;
}

int setStatusCmd(const Args& a, std::ostream& out, std::ostream& err, std::string_view status, std::string_view verb) {
  auto phone = phoneArg(a.positional[0]);
  if (!phone) return failWith(err, phone.error().text());
  auto st = openStorage(a);
  if (!st) return failWith(err, st.error().text());
  auto shop = (*st)->shop(*phone);
  if (!shop) return failWith(err, shop.error().text());
  if (!*shop) return failWith(err, "no shop signed up with phone " + *phone);
  std::string reason = text::trim(opt(a, "reason", ""));
  if (auto r = (*st)->setStatus(*phone, status, nowMillis()); !r) return failWith(err, r.error().text());
  auditCommand(**st, err, status == wire::statusApproved  ? "approve"
                          : status == wire::statusRefused ? "refuse"
                                                          : "stop",
               *phone, (*shop)->status + " → " + std::string(status) + (reason.empty() ? "" : ": " + reason));
  out << fmt::format("{} {} ({}): {} → {}\n", verb, *phone, cell((*shop)->shopName), (*shop)->status, status);
  return 0;
}

// The table stores plain function pointers, which cannot carry the status and the verb; these
// three wrappers fix them.
int cmdApprove(const Args& a, std::ostream& o, std::ostream& e) { return setStatusCmd(a, o, e, wire::statusApproved, "approved"); }
int cmdRefuse(const Args& a, std::ostream& o, std::ostream& e) { return setStatusCmd(a, o, e, wire::statusRefused, "refused"); }
int cmdStop(const Args& a, std::ostream& o, std::ostream& e) { return setStatusCmd(a, o, e, wire::statusStopped, "stopped"); }

int cmdDelete(const Args& a, std::ostream& out, std::ostream& err) {
  auto phone = phoneArg(a.positional[0]);
  if (!phone) return failWith(err, phone.error().text());
  auto st = openStorage(a);
  if (!st) return failWith(err, st.error().text());
  auto r = (*st)->deleteShop(*phone);
  if (!r) {
    if (isError(r.error(), ErrNoShop)) return failWith(err, "no shop signed up with phone " + *phone);
    return failWith(err, r.error().text());
  }
  auditCommand(**st, err, "delete", *phone);
  out << "deleted " << *phone << " with its tokens, accounts, reviews and comments\n";
  return 0;
}

int cmdReading(const Args& a, std::ostream& out, std::ostream& err) {
  auto phone = phoneArg(a.positional[0]);
  if (!phone) return failWith(err, phone.error().text());
  const std::string& v = a.positional[1];
  if (v != "on" && v != "off") return failWith(err, "reading takes on or off, not \"" + v + "\"");
  auto st = openStorage(a);
  if (!st) return failWith(err, st.error().text());
  auto r = (*st)->setReading(*phone, v == "on");
  if (!r) {
    if (isError(r.error(), ErrNoShop)) return failWith(err, "no shop signed up with phone " + *phone);
    return failWith(err, r.error().text());
  }
  auditCommand(**st, err, "reading", *phone, v == "on" ? "읽기 켬" : "읽기 끔");
  out << fmt::format("reading {} for {}: the shop's PC {} its reviews\n", v, *phone,
                     v == "on" ? "reads" : "no longer reads");
  return 0;
}

// Turns a typed phone into the digits of a shop that exists. It lets reviews and comments tell an
// unknown phone, which is an error, from a known shop with nothing to show, which prints a note
// and exits with 0.
Result<std::string> existingShop(Storage& st, const std::string& raw) {
  auto phone = phoneArg(raw);
  if (!phone) return fail(phone.error());
  auto shop = st.shop(*phone);
  if (!shop) return fail(shop.error());
  if (!*shop) return fail("no shop signed up with phone " + *phone);
  return *phone;
}

// The platform shop of a review: its name, else its number; empty for the account's one shop
// from before shops were listed.
std::string shopCell(const std::string& name, const std::string& id) { return cell(name.empty() ? id : name, 20); }

int cmdReviews(const Args& a, std::ostream& out, std::ostream& err) {
  auto st = openStorage(a);
  if (!st) return failWith(err, st.error().text());
  auto phone = existingShop(**st, a.positional[0]);
  if (!phone) return failWith(err, phone.error().text());
  auto list = (*st)->reviews(*phone);
  if (!list) return failWith(err, list.error().text());
  Table t({"PLATFORM", "SHOP", "REVIEW ID", "STARS", "AUTHOR", "DAY", "MENU", "PARTNER", "UNANSWERED", "CONTENT"});
  for (const auto& r : *list)
    t.add({platforms::label(r.platform), shopCell(r.shopName, r.shopId), cell(r.reviewId, 24), std::to_string(r.rating), cell(r.author, 14),
           cell(r.createdAt, 20), cell(r.orderedMenu, 20), r.partnerOnly ? "yes" : "", r.unanswered ? "yes" : "no",
           cell(r.content, 40)});
  if (t.empty()) out << "no reviews have arrived for " << *phone << '\n';
  else t.print(out);
  return 0;
}

int cmdComments(const Args& a, std::ostream& out, std::ostream& err) {
  auto st = openStorage(a);
  if (!st) return failWith(err, st.error().text());
  auto phone = existingShop(**st, a.positional[0]);
  if (!phone) return failWith(err, phone.error().text());
  auto list = (*st)->comments(*phone);
  if (!list) return failWith(err, list.error().text());
  Table t({"PLATFORM", "SHOP", "REVIEW ID", "MADE", "UNANSWERED", "POSTED", "SENTENCE"});
  for (const auto& c : *list) {
    // "posted 2026-…", "refused: reason", or empty before the owner's press; the owner's edit
    // is shown in place of the written sentence.
    std::string posted = c.postState.empty() ? "" : c.postState + " " + when(c.postedAt);
    if (c.postState == "refused" && !c.postReason.empty()) posted += ": " + c.postReason;
    t.add({platforms::label(c.platform), shopCell(c.shopName, c.shopId), cell(c.reviewId, 24), when(c.madeAt), c.unanswered ? "yes" : "no",
           cell(posted, 40), cell(c.ownerText.empty() ? c.sentence : "(edited) " + c.ownerText)});
  }
  if (t.empty()) out << "no comments made for " << *phone << '\n';
  else t.print(out);
  return 0;
}

int cmdCopy(const Args& a, std::ostream& out, std::ostream& err) {
  if (!a.options.contains("from") || !a.options.contains("to")) return failWith(err, "copy needs --from URL and --to URL");
  auto from = openDb(opt(a, "from", ""), 1);
  if (!from) return failWith(err, from.error().text());
  auto to = openDb(opt(a, "to", ""), 1);
  if (!to) return failWith(err, to.error().text());
  // Called by copyDatabase with a table name and its row count. Each line is flushed so that
  // progress shows during a long copy. These lines may already be on the screen when the copy
  // fails, which is why the error says that nothing was written.
  auto r = copyDatabase(**from, **to, [&](std::string_view table, std::int64_t rows) {
    out << fmt::format("  {:<16} {} rows\n", table, rows) << std::flush;
  });
  if (!r) return failWith(err, "copy failed, nothing was written: " + r.error().text());
  out << "copied " << redactUrl(opt(a, "from", "")) << " to " << redactUrl(opt(a, "to", "")) << '\n';
  return 0;
}

const std::vector<Command>& commands() {
  static const std::set<std::string> db = {"db"};
  static const std::vector<Command> list = {
      {"keygen", "keygen --key FILE", "make the admin X25519 key pair",
       "Writes a new private key to FILE (mode 0600; an existing file is never replaced) and prints the\n"
       "public key: 44 characters of Base64, the admin key setting of every shop's PC\n"
       "(PELORA_ADMIN_KEY or \"adminKey\" in pelora.json).",
       {"key"}, 0, 0, cmdKeygen},
      {"pubkey", "pubkey --key FILE", "print the public key of a key file", "", {"key"}, 0, 0, cmdPubkey},
      {"serve",
       "serve [--listen ADDR] [--db URL] --key FILE [--threads N] [--db-connections N] [--next SECONDS]\n"
       "      [--cached-shops N] [--trusted-proxy ADDR] [--session-idle SECONDS] [--session-max SECONDS]\n"
       "      [--writer openai-compatible --writer-url URL --writer-model NAME [--writer-timeout SECONDS]]",
       "serve the management API and the web console",
       "Serves POST /manager/api.php?action=… on ADDR (default 127.0.0.1:18780) until SIGINT or SIGTERM.\n"
       "--db        sqlite:PATH (default sqlite:manager.db) or a postgresql://… URL; give the\n"
       "            PostgreSQL password in a file of mode 0600 named by PELORA_DB_PASSWORD_FILE (or in\n"
       "            PELORA_DB_PASSWORD), not in the URL, which every local user can read\n"
       "--key       the admin private key file made by keygen (mode 0600; refused if others may read it)\n"
       "--threads   worker threads, each answering one request at a time (default two per core);\n"
       "            open connections are watched apart and hold no thread while they wait\n"
       "--db-connections  database connections shared by the workers (default as many as --threads)\n"
       "--cached-shops  shop states kept in memory between requests (default 200000; about 2 KB each):\n"
       "            while a shop's version in the database stands, its status costs a one-row look-up\n"
       "--next      seconds between the status asks of approved shops' PCs (default 300)\n"
       "--trusted-proxy ADDR[,ADDR…]  proxies in front whose X-Forwarded-For names the client (and\n"
       "            whose X-Forwarded-Proto: https makes the console's cookie Secure)\n"
       "--session-idle  seconds a console session may stay unused (default 1800)\n"
       "--session-max   seconds a console session lasts at most (default 43200)\n"
       "The web console is at /console/ on the same address: admins (admins add) and middle\n"
       "managers with a password (managers passwd) sign in there.\n"
       "--writer    template (default) or openai-compatible: reply comments written by a language model\n"
       "            at --writer-url (a chat-completions endpoint: https, or http to loopback) with\n"
       "            --writer-model; the key, if the server needs one, comes from PELORA_WRITER_KEY.\n"
       "            Failures, answers over --writer-timeout (default 20 s) and refused answers fall\n"
       "            back to the template writer.\n"
       "Put a TLS proxy in front of it: shops' PCs reach it over https.",
       {"listen", "db", "key", "threads", "db-connections", "cached-shops", "next", "trusted-proxy", "session-idle",
        "session-max", "writer", "writer-url", "writer-model", "writer-timeout"},
       0, 0, cmdServe},
      {"managers", "managers add PHONE NAME | managers passwd PHONE | managers list",
       "register middle managers, set their console passwords",
       "A middle manager's phone (digits) is the approval code a shop enters when it signs up.\n"
       "passwd sets the password the manager signs in to the web console with: asked twice on a\n"
       "terminal, otherwise read from the first line of standard input. Their sessions end.",
       db, 1, 3, cmdManagers},
      {"admins", "admins add PHONE NAME | admins passwd PHONE | admins list",
       "register admins of the web console",
       "An admin signs in to the web console with phone and password and sees every shop, the middle\n"
       "managers and the audit log. The password is asked twice on a terminal, otherwise read from\n"
       "the first line of standard input; never give it as an argument.",
       db, 1, 3, cmdAdmins},
      {"shops", "shops [--status 대기|승인|거절|중지] [--unread HOURS]", "list shops",
       "Each shop with its latest read result and the link state of each account. UNREAD flags an\n"
       "approved shop with accounts that has had no read result for more than 6 hours (since its\n"
       "accounts arrived, when it never had one): nobody is reading its reviews.\n"
       "--unread HOURS   list only the flagged shops, with HOURS as the limit",
       {"db", "status", "unread"}, 0, 0, cmdShops},
      {"approve", "approve PHONE", "approve a shop (status 승인)",
       "The shop's PC learns it at its next status ask and then registers its platform accounts.", db, 1, 1,
       cmdApprove},
      {"refuse", "refuse PHONE [--reason TEXT]", "refuse a shop (status 거절); it may sign up again",
       "--reason TEXT   why, kept in the audit log", {"db", "reason"}, 1, 1, cmdRefuse},
      {"stop", "stop PHONE", "stop a shop (status 중지); its PC stops relaying", "", db, 1, 1, cmdStop},
      {"delete", "delete PHONE", "delete a shop and everything it sent",
       "Its PC is answered \"가입이 없습니다.\" from then on and offers the sign-up form again.", db, 1, 1,
       cmdDelete},
      {"reading", "reading PHONE on|off", "let the shop's PC read its reviews, or not",
       "On (the default): the PC reads the platforms itself and sends the reviews; its envelopes then\n"
       "carry no platform passwords.",
       db, 2, 2, cmdReading},
      {"reviews", "reviews PHONE", "show the reviews that arrived for a shop", "", db, 1, 1, cmdReviews},
      {"comments", "comments PHONE", "show the reply comments made for a shop", "", db, 1, 1, cmdComments},
      {"copy", "copy --from URL --to URL", "copy all data into an empty database (e.g. SQLite to PostgreSQL)",
       "Stop the server first. The target gets the schema, then every row in one transaction; a target\n"
       "that already holds data is refused.",
       {"from", "to"}, 0, 0, cmdCopy},
  };
  return list;
}

void overview(std::ostream& out) {
  out << "pelora-manager: the management server of Pelora\n\nusage: pelora-manager COMMAND [OPTIONS]\n\n"
         "Commands:\n";
  // The command's name and what it does, one line each; its usage is in COMMAND --help.
  for (const auto& c : commands()) out << fmt::format("  {:<10}{}\n", c.name, c.summary);
  out << "\nCommands that use the database take --db URL\n(default " << defaultDb
      << ", in the current folder).\n"
         "pelora-manager COMMAND --help tells more.\n";
}

}  // namespace

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return runCli(args, std::cin, out, err);
}

int runCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    overview(args.empty() ? err : out);
    return args.empty() ? 2 : 0;
  }
  const Command* cmd = nullptr;
  for (const auto& c : commands())
    if (c.name == args[0]) cmd = &c;
  if (!cmd) return failWith(err, "unknown command \"" + args[0] + "\" (see pelora-manager --help)");

  auto parsed = parse(args, 1, cmd->options);
  if (parsed && parsed->help) {
    out << "usage: pelora-manager " << cmd->usage << "\n\n" << cmd->summary << ".\n";
    if (!cmd->detail.empty()) out << cmd->detail << '\n';
    if (cmd->options.contains("db") && cmd->name != "serve")
      out << "--db URL    sqlite:PATH (default " << defaultDb << ") or a postgresql://… URL (its password in\n"
             "            the file PELORA_DB_PASSWORD_FILE names, or in PELORA_DB_PASSWORD)\n";
    return 0;
  }
  if (!parsed) return failWith(err, parsed.error().text() + " (see pelora-manager " + args[0] + " --help)");
  std::size_t n = parsed->positional.size();
  if (n < cmd->minArgs || n > cmd->maxArgs)
    return failWith(err, "usage: pelora-manager " + std::string(cmd->usage));
  parsed->in = &in;
  return cmd->run(*parsed, out, err);
}

}  // namespace pelora::manager
