#pragma once
// Baemin and Coupang Eats through their owner pages in the login Chrome: their reply APIs refuse
// calls the page did not sign, so a reply is posted by the page's own controls, pressed as the
// owner presses them (js/baemin_reply.js, js/coupangeats_reply.js). Yogiyo's logged-in owner
// site makes the site's own calls to the owner API with its session (js/yogiyo_reply.js). Opening logs the account in;
// looking and pressing each run the platform's reply script in the logged-in page, on the
// review's own shop (the script reaches that shop's screen as the owner does). The sites of
// one turn share the login Chrome's one page: a site whose platform the page no longer shows logs
// in again first.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "posting/site.h"

namespace pelora::posting {

class PageReplies final : public ReplySite {
public:
  // What the sites ask of the login Chrome.
  struct Browser {
    // Logs the account in; answers the entry kind ("ok", "credentials", "captcha", "locked", "form", "other").
    std::function<std::string(const wire::Account& account)> login;
    // Runs a script in the logged-in page and answers its text.
    std::function<Result<std::string>(const Context& ctx, std::string_view script)> evalPage;
    // After a turn (or a login that failed): forgets the logins and closes the login Chrome.
    std::function<void(std::string_view platform)> end;
    // The platform the page shows now (shared by the sites of one login Chrome).
    std::shared_ptr<std::string> showing;
  };

  // The origins the platform's script is given, by the name it takes them under: the login
  // origin it tests the page address against ("baeminLogin", "coupangStore", "yogiyoSite"), and
  // for Yogiyo the owner API it calls ("yogiyoApi").
  using Origins = std::vector<std::pair<std::string, std::string>>;
  PageReplies(std::string platform, Browser browser, Origins origins);

  Answer open(const Context& ctx, const wire::Account& account) override;
  using ReplySite::look;
  using ReplySite::press;
  Result<Seen> look(const Context& ctx, std::string_view shopId, std::string_view reviewId) override;
  Answer press(const Context& ctx, std::string_view shopId, std::string_view reviewId, std::string_view text) override;
  void close() override;

  // What a reply script is asked: its action ("look" or "press"), the review's shop ("" the
  // shop the screen opens on), the review and the text.
  struct Ask {
    std::string_view action;
    std::string_view shop;
    std::string_view review;
    std::string_view text;
  };
  // The platform's reply script with the ask and the origins filled in; an error for a platform
  // without one.
  static Result<std::string> script(std::string_view platform, const Ask& ask, const Origins& origins);
  // A look script's and a press script's answers.
  static Result<Seen> seenOf(std::string_view body);
  static Answer answerOf(std::string_view body);

private:
  Answer login(const Context& ctx);
  Result<std::string> run(const Context& ctx, const Ask& ask);

  std::string platform_;
  Browser browser_;
  Origins origins_;
  std::optional<wire::Account> account_;
};

}  // namespace pelora::posting
