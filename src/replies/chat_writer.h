#pragma once
// An optional reply writer that asks a language model, through the chat-completions protocol
// that local model servers and hosted services share: POST the endpoint with
// {"model", "messages"} and take choices[0].message.content. The prompt carries the persona,
// the rating, the review, the menu, what the review was read to say and the shop's closing
// greeting. The answer is checked before it is used; whenever the call fails, takes longer
// than its bound, or the answer is refused, the template writer writes the reply instead.
// The model's reply is the first candidate, the template writer's other two follow it; further
// wordings (the model's answer was used by the shop already) come from the template writer.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "replies/writer.h"

namespace pelora::replies {

struct ChatWriterOptions {
  std::string url;    // the chat-completions endpoint: https, or http to a loopback address
  std::string model;
  std::string apiKey;  // sent as a bearer token when set; never logged
  std::chrono::milliseconds timeout{20000};  // one whole exchange
  // After this many failed exchanges in a row the model is left alone for `pause`, so that a
  // model server that is down or hangs does not hold every reply up to the time-out.
  int failuresBeforePause = 3;
  std::chrono::milliseconds pause{std::chrono::minutes(5)};
};

class ChatWriter final : public CommentWriter {
public:
  using Log = std::function<void(std::string_view)>;

  // Refuses an endpoint that would carry the reviews and the key in clear over the network.
  static Result<std::unique_ptr<ChatWriter>> make(ChatWriterOptions options, const CommentWriter& fallback,
                                                  Log log = {});

  Result<Draft> draft(const CommentInput& in) const override;
  std::size_t wordings(const CommentInput& in) const override;

private:
  ChatWriter(ChatWriterOptions options, const CommentWriter& fallback, Log log);
  Result<std::string> ask(const CommentInput& in) const;
  bool paused() const;
  void failed() const;

  ChatWriterOptions opt_;
  const CommentWriter& fallback_;
  Log log_;
  mutable std::atomic<int> failures_{0};
  mutable std::atomic<std::int64_t> pausedUntil_{0};  // steady-clock nanoseconds
};

// The messages sent for one review: the instructions and the review itself.
struct ChatPrompt {
  std::string system, user;
};
ChatPrompt chatPrompt(const CommentInput& in);

// The model's answer made ready to send as the reply for `in` (the shop's closing greeting
// added when it is missing), or why it cannot be sent: not Korean, over the length limit, a
// link, phone number or e-mail address in it, or a promise of a refund, coupon, discount or
// freebie that the shop never made.
Result<std::string> checkAnswer(std::string_view answer, const CommentInput& in);

}  // namespace pelora::replies
