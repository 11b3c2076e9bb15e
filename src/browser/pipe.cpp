#include "browser/pipe.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/process.h"

namespace pelora::browser {
namespace {

using std::chrono::milliseconds;

class CommandPipeStream final : public ByteStream {
public:
  explicit CommandPipeStream(std::unique_ptr<platform::CommandPipe> pipe) : pipe_(std::move(pipe)) {}
  Result<std::size_t> read(char* buf, std::size_t n) override { return pipe_->read(buf, n); }
  Status write(std::string_view data) override { return pipe_->write(data); }
  void shutdown() override { pipe_->shutdown(); }

private:
  std::unique_ptr<platform::CommandPipe> pipe_;
};

// How often a waiting command looks at its context (a cancelled context has no way to wake it).
constexpr milliseconds ctxPoll{50};

}  // namespace

std::unique_ptr<ByteStream> commandPipeStream(std::unique_ptr<platform::CommandPipe> pipe) {
  return std::make_unique<CommandPipeStream>(std::move(pipe));
}

std::string cdpMessage(long long id, std::string_view method, const nlohmann::json* params, std::string_view session) {
  nlohmann::json msg = nlohmann::json::object();
  msg["id"] = id;
  msg["method"] = std::string(method);
  if (params) msg["params"] = *params;
  if (!session.empty()) msg["sessionId"] = std::string(session);
  return json::compact(msg);
}

struct CdpPipe::Shared {
  struct Waiting {
    std::string session;
    std::optional<json::Value> reply;
    std::optional<Error> err;
  };

  std::unique_ptr<ByteStream> stream;
  std::size_t limit;
  std::mutex writeMu;  // one message at a time on the stream

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  long long nextID = 1;                  // guarded by mu
  std::map<long long, Waiting*> waiting;  // guarded by mu
  std::optional<Error> ended;             // guarded by mu: why the pipe ended

  void end(const Error& why) {
    std::lock_guard lock(mu);
    if (!ended) ended = why;
    for (auto& [id, w] : waiting)
      if (!w->reply && !w->err) w->err = *ended;
    cv.notify_all();
  }

  void dispatch(std::string_view text) {
    auto msg = json::parse(text);
    if (!msg || !msg->is_object()) return;
    const json::Value* id = json::find(*msg, "id");
    std::lock_guard lock(mu);
    if (id && id->is_number_integer()) {
      auto it = waiting.find(id->get<long long>());
      if (it == waiting.end() || it->second->reply || it->second->err) return;
      it->second->reply = std::move(*msg);
      cv.notify_all();
      return;
    }
    auto method = json::textAt(*msg, "method");
    if (method != "Target.detachedFromTarget") return;
    const json::Value* params = json::find(*msg, "params");
    auto session = params && params->is_object() ? json::textAt(*params, "sessionId") : std::nullopt;
    if (!session || session->empty()) return;
    for (auto& [wid, w] : waiting)
      if (w->session == *session && !w->reply && !w->err) w->err = ErrSessionGone;
    cv.notify_all();
  }

  // The reader task: splits the stream at NUL bytes. A message over the limit, or a stream that
  // ends inside a message, ends the pipe; so does any read error.
  void readLoop() {
    NulFramer framer(limit);
    std::string buf(64 * 1024, '\0');
    for (;;) {
      auto got = stream->read(buf.data(), buf.size());
      if (!got || *got == 0) {
        if (!got) end(ErrPipeClosed.wrap(got.error().text()));
        else if (framer.midMessage()) end(ErrPipeClosed.wrap("message cut short"));
        else end(ErrPipeClosed);
        return;
      }
      if (auto r = framer.feed(std::string_view(buf.data(), *got), [this](std::string_view m) { dispatch(m); }); !r) {
        end(r.error());
        stream->shutdown();
        return;
      }
    }
  }

  // A write that fails means Chrome's end of the pipe is gone (it may end before its first
  // read): the pipe ends with it, like a read that found the end.
  Status write(const std::string& message) {
    std::lock_guard lock(writeMu);
    std::string framed = message;
    framed.push_back('\0');
    auto r = stream->write(framed);
    if (r) return r;
    Error closed = ErrPipeClosed.wrap(r.error().text());
    end(closed);
    return fail(closed);
  }
};

CdpPipe::CdpPipe(std::unique_ptr<ByteStream> stream, std::size_t limit) : shared_(std::make_shared<Shared>()) {
  shared_->stream = std::move(stream);
  shared_->limit = limit;
  // The reader owns a share of the state: it ends when the stream does, which shutdown() brings
  // about, so that no destructor ever waits for a Chrome that does not answer.
  std::thread([s = shared_] { s->readLoop(); }).detach();
}

CdpPipe::~CdpPipe() { shutdown(); }

void CdpPipe::shutdown() {
  shared_->stream->shutdown();
  shared_->end(ErrPipeClosed);
}

bool CdpPipe::closed() const {
  std::lock_guard lock(shared_->mu);
  return shared_->ended.has_value();
}

bool CdpPipe::waitClosed(milliseconds d) const {
  std::unique_lock lock(shared_->mu);
  return shared_->cv.wait_for(lock, d, [&] { return shared_->ended.has_value(); });
}

Status CdpPipe::send(std::string_view session, std::string_view method, const nlohmann::json* params) {
  long long id;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->ended) return fail(*shared_->ended);
    id = shared_->nextID++;
  }
  return shared_->write(cdpMessage(id, method, params, session));
}

Result<json::Value> CdpPipe::call(const Context& ctx, std::string_view session, std::string_view method,
                                  const nlohmann::json* params, milliseconds limit) {
  auto until = Steady::now() + limit;
  if (auto d = ctx.deadline(); d && *d < until) until = *d;
  Shared& s = *shared_;
  Shared::Waiting w{std::string(session), std::nullopt, std::nullopt};
  long long id;
  {
    std::lock_guard lock(s.mu);
    if (s.ended) return fail(*s.ended);
    id = s.nextID++;
    s.waiting[id] = &w;
  }
  struct Unregister {
    Shared& s;
    long long id;
    ~Unregister() {
      std::lock_guard lock(s.mu);
      s.waiting.erase(id);
    }
  } unregister{s, id};
  if (auto r = s.write(cdpMessage(id, method, params, session)); !r) return fail(r.error());

  std::unique_lock lock(s.mu);
  for (;;) {
    if (w.reply) return std::move(*w.reply);
    if (w.err) return fail(*w.err);
    if (ctx.cancelled()) return fail(ctx.err().error());
    auto now = Steady::now();
    if (now >= until) return fail(ErrNoReply);
    s.cv.wait_for(lock, std::min<Steady::duration>(until - now, ctxPoll));
  }
}

}  // namespace pelora::browser
