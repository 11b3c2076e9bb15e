#pragma once
// Who may use the control page and its API. At each start the agent makes a random secret that
// only a browser it let in holds, as a cookie (HttpOnly, SameSite=Strict): the desktop window,
// or the default browser when there is no window. It lets a browser in by opening a one-time
// address, "/open?once=TOKEN", whose token works once and for a short while; that address sets
// the cookie and sends the browser on to the page. Another program or user of this PC, which
// never sees the window's navigation, cannot use the API.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "control/reply.h"
#include "core/timefmt.h"

namespace pelora::control {

inline constexpr std::string_view accessCookie = "pelora_access";
inline constexpr std::string_view entryPath = "/open";
// A POST here (from the page that says where to open Pelora) has the agent open a fresh one-time
// address in the default browser.
inline constexpr std::string_view reopenPath = "/open-again";
// A one-time address is opened right away by the window, within seconds by a default browser
// that has to start first.
inline constexpr Duration entryLife = std::chrono::minutes(2);
// One-time addresses waiting to be opened; the oldest goes when a new one is made.
inline constexpr std::size_t entriesKept = 4;

class Access {
public:
  explicit Access(const Clock* clock = &Clock::system());
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

  // A fresh one-time address, path and query ("/open?once=…"); "" when no random bytes could be had.
  std::string entry();
  // Spends a one-time token: true for a token this Access made, not spent yet and within its life.
  bool redeem(std::string_view token);
  // The request carries the secret in its cookie.
  bool admits(const Request& r) const;
  // The Set-Cookie value that hands the secret to the browser; a session cookie.
  std::string cookie() const;

private:
  struct Entry {
    std::string token;
    Instant made;
  };
  const Clock* clock_;
  std::string secret_;  // empty when no random bytes could be had: nobody is admitted
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

// The value of the named cookie in the request's Cookie headers, "" when absent.
std::string cookieValue(const Request& r, std::string_view name);

}  // namespace pelora::control
