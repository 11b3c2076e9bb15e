#pragma once
// Sealed envelopes: what the agent tells the management server about the shop's platform
// accounts, reply preferences and reviews travels as compact JSON encrypted to the admin's
// X25519 public key and bound to the owner's phone.
//
// Sealed text: standard Base64 (padded) of
//   ephemeral X25519 public key (32) ‖ AES-GCM nonce (12) ‖ AES-256-GCM ciphertext ‖ tag (16)
// with the key HKDF-SHA256(shared secret, salt = ephemeral public ‖ admin public,
// info = "vanto-relay-v1") and the associated data "vanto-relay-v1|" + phone.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "wire/records.h"

namespace pelora::relay {

// One platform account as it travels in an `Envelope`: ID and password plain inside the sealed
// envelope, or both empty when this PC reads the shop's reviews itself.
using Account = wire::Account;

// The account-and-preferences envelope ("relay-put").
struct Envelope {
  int V = 1;
  std::string Phone;
  std::string ShopName;
  std::string At;                         // UTC RFC 3339 text of the sending time
  std::vector<Account> Accounts;          // platform order; written as [] when empty
  std::optional<wire::ReplyPrefs> Reply;  // left out when absent
};

// One unanswered review as it travels in a `ReadEnvelope`.
struct ReadReview {
  std::string PlatformReviewID;
  int Rating = 0;
  std::string Content;
  std::string Author;
  std::string CreatedAt;    // left out when empty
  std::string OrderedMenu;  // left out when empty
  std::string OrderCount;   // left out when empty
  bool PartnerOnly = false; // left out when false
  // The platform's own number and name of the shop the review belongs to, when one login holds
  // several (Baemin's shop number, Coupang Eats' store ID, Yogiyo's vendor ID). Left out when
  // empty: the account's one shop, as older PCs send it.
  std::string PlatformShopID{};
  std::string PlatformShopName{};
};

// How the read of one shop under a platform account went (an account may hold several). The
// reviews of the shop travel in the envelope's list, each with the shop's number.
struct ReadShop {
  std::string PlatformShopID;
  std::string PlatformShopName;
  bool Read = false;         // its list was read and accepted
  bool Partial = false;      // as the envelope's members of the same names, for this shop alone
  std::int64_t Rows = 0;
  std::int64_t Listed = 0;
  std::string ReadTo;
  std::string Failure;       // why it was not read (wire::read… words, or wire::readLeftOut)
};

// The result of reading one platform ("relay-reviews").
//
// A partial read (the site listed more rows than the reading reached) still carries the list it
// read, with `Partial` set: the reviews it did not reach are not to be taken as answered. The
// reading went down the platform's list, newest first, as far as the day `ReadTo`; a review not
// in the list that is dated after that day was answered, any other may lie beyond what was read.
// The four members are left out of a whole read's envelope when empty, and a server that does
// not know them ignores them.
struct ReadEnvelope {
  int V = 1;
  std::string Phone;
  std::string Platform;
  std::string At;
  std::string SavedAt;
  std::string Link;
  std::string Reason;
  bool Read = false;
  std::vector<ReadReview> Reviews;  // written as [] when empty
  bool Partial = false;             // left out when false
  std::int64_t Rows = 0;            // rows the reading went through; left out when 0
  std::int64_t Listed = 0;          // rows the site listed; left out when 0
  std::string ReadTo;               // YYYY-MM-DD of the oldest review read; left out when empty
  // An unread platform: why (the wire::read… words), and when the PC tries again (UTC; none
  // when it waits for the owner). Left out when empty.
  std::string Failure;
  std::string NextAt;
  // Every shop the account holds, in the site's order, with how its read went. Left out when
  // the reading did not list the shops (an older PC): the list is then the account's one shop.
  // With shops, the envelope's own Read, Partial and ReadTo speak for the account as a whole as
  // an older server understands them: read when any shop was, partial (to no day) when any shop
  // was partial, failed or left out.
  std::vector<ReadShop> Shops;
};

constexpr auto jsonFields(const Envelope*) {
  return std::make_tuple(json::field("v", &Envelope::V), json::field("phone", &Envelope::Phone),
                         json::field("shopName", &Envelope::ShopName), json::field("at", &Envelope::At),
                         json::field("accounts", &Envelope::Accounts),
                         json::field("reply", &Envelope::Reply, json::Omit::empty));
}
constexpr auto jsonFields(const ReadReview*) {
  return std::make_tuple(json::field("platformReviewId", &ReadReview::PlatformReviewID),
                         json::field("rating", &ReadReview::Rating), json::field("content", &ReadReview::Content),
                         json::field("author", &ReadReview::Author),
                         json::field("createdAt", &ReadReview::CreatedAt, json::Omit::empty),
                         json::field("orderedMenu", &ReadReview::OrderedMenu, json::Omit::empty),
                         json::field("orderCount", &ReadReview::OrderCount, json::Omit::empty),
                         json::field("partnerOnly", &ReadReview::PartnerOnly, json::Omit::empty),
                         json::field("platformShopId", &ReadReview::PlatformShopID, json::Omit::empty),
                         json::field("platformShopName", &ReadReview::PlatformShopName, json::Omit::empty));
}
constexpr auto jsonFields(const ReadShop*) {
  return std::make_tuple(json::field("platformShopId", &ReadShop::PlatformShopID),
                         json::field("platformShopName", &ReadShop::PlatformShopName),
                         json::field("read", &ReadShop::Read),
                         json::field("partial", &ReadShop::Partial, json::Omit::empty),
                         json::field("rows", &ReadShop::Rows, json::Omit::empty),
                         json::field("listed", &ReadShop::Listed, json::Omit::empty),
                         json::field("readTo", &ReadShop::ReadTo, json::Omit::empty),
                         json::field("failure", &ReadShop::Failure, json::Omit::empty));
}
constexpr auto jsonFields(const ReadEnvelope*) {
  return std::make_tuple(json::field("v", &ReadEnvelope::V), json::field("phone", &ReadEnvelope::Phone),
                         json::field("platform", &ReadEnvelope::Platform), json::field("at", &ReadEnvelope::At),
                         json::field("savedAt", &ReadEnvelope::SavedAt), json::field("link", &ReadEnvelope::Link),
                         json::field("reason", &ReadEnvelope::Reason), json::field("read", &ReadEnvelope::Read),
                         json::field("reviews", &ReadEnvelope::Reviews),
                         json::field("partial", &ReadEnvelope::Partial, json::Omit::empty),
                         json::field("rows", &ReadEnvelope::Rows, json::Omit::empty),
                         json::field("listed", &ReadEnvelope::Listed, json::Omit::empty),
                         json::field("readTo", &ReadEnvelope::ReadTo, json::Omit::empty),
                         json::field("failure", &ReadEnvelope::Failure, json::Omit::empty),
                         json::field("nextAt", &ReadEnvelope::NextAt, json::Omit::empty),
                         json::field("shops", &ReadEnvelope::Shops, json::Omit::empty));
}

// The label bound into every seal: HKDF info, and with "|" the prefix of the associated data.
inline constexpr std::string_view sealLabel = "vanto-relay-v1";

// Text of the error for an admin public key that is missing, not Base64 or not 32 bytes.
inline constexpr std::string_view msgNoAdminKey = "어드민 공개키가 없습니다";
inline const Error ErrNoAdminKey = Error::sentinel(std::string(msgNoAdminKey));

// Identity of every failure to open a sealed text (bad Base64, too short, wrong key or
// phone, tampered bytes); the key errors of `Open` are separate.
inline const Error ErrNotOpened = Error::sentinel("sealed text does not open");

// A source of random bytes: returns exactly `n` bytes or an error. When absent, the system's
// cryptographic random source is used.
using RandomSource = std::function<Result<std::string>(std::size_t n)>;

// Seals `plain` for the admin public key `adminKey` (standard Base64 of 32 bytes; white space
// around it is ignored), bound to `phone`. Returns the sealed text (standard Base64).
Result<std::string> Seal(std::string_view adminKey, std::string_view phone, std::string_view plain,
                         const RandomSource& random = {});

// Opens a sealed text with the admin private key (standard Base64 of the 32-byte X25519
// private key; white space around it is ignored) under the phone it was sealed for.
// Returns the plaintext; a text that does not open gives an error wrapping ErrNotOpened.
Result<std::string> Open(std::string_view adminPrivateKey, std::string_view phone, std::string_view sealed);

// SHA-256 of the compact encoding of `e` with `At` blanked, as unpadded standard Base64
// (43 characters). Equal for envelopes that differ only in their sending time.
std::string Fingerprint(const Envelope& e);

}  // namespace pelora::relay
