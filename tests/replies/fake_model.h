#pragma once
// A chat-completions endpoint on 127.0.0.1 for the model writer's tests, and the review they
// write for.
#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "replies/writer.h"

namespace pelora::replies::testing {

// A chat-completions endpoint on 127.0.0.1 whose answer the test sets.
class FakeModel {
public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  FakeModel() {
    server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req);
        h = handler_;
      }
      h(req, res);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeModel() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions"; }
  void answer(Handler h) {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
  }
  // Answers every request with a completion whose content is `text`.
  void says(const std::string& text, std::string finish = "stop") {
    answer([text, finish](const httplib::Request&, httplib::Response& res) {
      json::Value body = {{"id", "c1"},
                          {"object", "chat.completion"},
                          {"choices", json::Value::array({{{"index", 0},
                                                           {"message", {{"role", "assistant"}, {"content", text}}},
                                                           {"finish_reason", finish}}})}};
      res.set_content(json::compact(body), "application/json");
    });
  }
  std::vector<httplib::Request> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  Handler handler_ = [](const httplib::Request&, httplib::Response& res) { res.status = 500; };
  std::vector<httplib::Request> requests_;
};

inline CommentInput coldChicken(std::string persona = "yukwae") {
  CommentInput in;
  in.shopKey = "01012345678";
  in.platform = "baemin";
  in.reviewId = "r1";
  in.rating = 1;
  in.author = "치킨러버";
  in.orderedMenu = "후라이드치킨 x2, 콜라";
  in.content = "치킨이 다 식어서 왔어요";
  in.persona = std::move(persona);
  in.goodbye = "배민에서 또 만나요!";
  return in;
}

inline const std::string goodReply = "치킨러버님, 치킨이 식은 채로 도착해 정말 죄송합니다. 조리 후 바로 출발하도록 순서를 바꾸겠습니다.";

}  // namespace pelora::replies::testing
