#include "peer.h"

namespace pelora::browser::test {

struct FakeChrome::Stream {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> toClient;  // pieces, one per read
  bool ended = false;                // Chrome's end closed
  bool shut = false;                 // the client shut down
  std::string fromClient;            // bytes of a command not yet complete
  std::vector<json::Value> commands;
  Answer answer;
  FakeChrome* owner = nullptr;
};

namespace {

class Piped final : public ByteStream {
public:
  explicit Piped(std::shared_ptr<FakeChrome::Stream> s) : s_(std::move(s)) {}

  Result<std::size_t> read(char* buf, std::size_t n) override {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return s_->shut || !s_->toClient.empty() || s_->ended; });
    if (s_->shut || s_->toClient.empty()) return std::size_t{0};
    std::string& front = s_->toClient.front();
    std::size_t k = std::min(n, front.size());
    front.copy(buf, k);
    front.erase(0, k);
    if (front.empty()) s_->toClient.pop_front();
    return k;
  }

  Status write(std::string_view data) override {
    std::vector<json::Value> complete;
    FakeChrome::Answer answer;
    FakeChrome* owner;
    {
      std::lock_guard lock(s_->mu);
      if (s_->shut || s_->ended) return fail("write: broken pipe");
      s_->fromClient.append(data);
      for (auto nul = s_->fromClient.find('\0'); nul != std::string::npos; nul = s_->fromClient.find('\0')) {
        auto doc = json::parse(s_->fromClient.substr(0, nul));
        s_->fromClient.erase(0, nul + 1);
        complete.push_back(doc ? *doc : json::Value());
        s_->commands.push_back(complete.back());
      }
      answer = s_->answer;
      owner = s_->owner;
    }
    if (answer)
      for (const auto& cmd : complete) answer(*owner, cmd);
    return {};
  }

  void shutdown() override {
    std::lock_guard lock(s_->mu);
    s_->shut = true;
    s_->cv.notify_all();
  }

private:
  std::shared_ptr<FakeChrome::Stream> s_;
};

}  // namespace

FakeChrome::FakeChrome(Answer answer, std::size_t limit) : stream_(std::make_shared<Stream>()) {
  stream_->answer = std::move(answer);
  stream_->owner = this;
  pipe_ = std::make_shared<CdpPipe>(std::make_unique<Piped>(stream_), limit);
}

FakeChrome::~FakeChrome() {
  {
    std::lock_guard lock(stream_->mu);
    stream_->answer = nullptr;
  }
  pipe_->shutdown();
}

void FakeChrome::send(std::string bytes) {
  std::lock_guard lock(stream_->mu);
  stream_->toClient.push_back(std::move(bytes));
  stream_->cv.notify_all();
}

void FakeChrome::reply(const json::Value& command, std::string_view member, bool error) {
  std::string id = command.contains("id") ? command["id"].dump() : "0";
  message(R"({"id":)" + id + R"(,")" + (error ? "error" : "result") + R"(":)" + std::string(member) + "}");
}

void FakeChrome::end() {
  std::lock_guard lock(stream_->mu);
  stream_->ended = true;
  stream_->cv.notify_all();
}

std::vector<json::Value> FakeChrome::commands() const {
  std::lock_guard lock(stream_->mu);
  return stream_->commands;
}

bool FakeChrome::shut() const {
  std::lock_guard lock(stream_->mu);
  return stream_->shut;
}

}  // namespace pelora::browser::test
