#pragma once
// An in-process stand-in for the login Chrome's end of the DevTools pipe. Bytes the test sends
// come out of the stream's reads one piece per read, exactly as sent (so a message may be split
// anywhere, or several may come at once); every NUL-terminated command the client writes is
// recorded and handed to `answer`, which replies as the test wants.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "browser/cdp.h"
#include "browser/pipe.h"
#include "core/json.h"

namespace pelora::browser::test {

class FakeChrome {
public:
  using Answer = std::function<void(FakeChrome&, const json::Value& command)>;
  // Without an answer, commands go unanswered.
  explicit FakeChrome(Answer answer = {}, std::size_t limit = pipeMessageLimit);
  ~FakeChrome();
  FakeChrome(const FakeChrome&) = delete;
  FakeChrome& operator=(const FakeChrome&) = delete;

  const std::shared_ptr<CdpPipe>& pipe() const { return pipe_; }
  // A page attached on the session "S1" of the target "T1".
  cdpPage page() const { return {pipe_, "T1", "S1"}; }

  // Raw bytes for the client, delivered by one read.
  void send(std::string bytes);
  // The message followed by its NUL.
  void message(std::string_view text) { send(std::string(text) + '\0'); }
  // {"id": the command's id, "result": result} (or "error" when `error` is true).
  void reply(const json::Value& command, std::string_view member, bool error = false);
  // Chrome closes its end: the client reads the end of the stream after what was sent.
  void end();

  std::vector<json::Value> commands() const;
  // True once the client shut the pipe down.
  bool shut() const;

  struct Stream;

private:
  std::shared_ptr<Stream> stream_;
  std::shared_ptr<CdpPipe> pipe_;
};

}  // namespace pelora::browser::test
