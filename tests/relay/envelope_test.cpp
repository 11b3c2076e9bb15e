/*
 * Fixes the exact JSON text of the relay envelopes, the fingerprint taken over it and the sealed
 * form in which it travels. An envelope is first encoded compactly; that text is either hashed by
 * Fingerprint or encrypted by Seal to the admin's public key and bound to a phone, and Open
 * reverses the sealing with the private key. Known answers guard the byte layout through a
 * scripted random source, while the other tests use new key pairs and check what must be refused
 * and with which error.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/json.h"
#include "relay/envelope.h"

namespace pelora::relay {
namespace {

// RFC 7748 section 6.1: Alice's private key serves as the ephemeral scalar, Bob's key pair as
// the admin's.
const std::string alicePrivateHex = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
// Compared with the first 32 bytes of a sealed text, which carry the ephemeral public key.
const std::string alicePublicHex = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
const std::string bobPrivateHex = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
// In Base64 because Seal takes the admin key in that form, while the other three go through unhex.
const std::string bobPublicBase64 = "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=";

// Reads two digits at a time and ignores an odd one left at the end.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Hands out the given bytes in order, then fails.
RandomSource fixedSource(std::string bytes) {
  // The position is shared, so copies of the returned function carry on from where the last one
  // stopped and never hand out the same bytes twice. Seal depends on this to get a key and then a
  // different run of bytes for the nonce.
  auto pos = std::make_shared<std::size_t>(0);
  return [bytes = std::move(bytes), pos](std::size_t n) -> Result<std::string> {
    if (*pos + n > bytes.size()) return fail("fixed source exhausted");
    std::string out = bytes.substr(*pos, n);
    *pos += n;
    return out;
  };
}

struct AdminKeys {
  std::string publicKey;   // Base64
  std::string privateKey;  // Base64
};
AdminKeys newAdmin() {
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
  auto pair = crypto::x25519Generate();
  EXPECT_TRUE(pair.has_value());
  return {base64::encode(pair->publicKey), base64::encode(pair->privateKey)};
}

// The shop name and password contain characters that get escaped, and the reply settings mix empty
// and set fields. The fingerprint's known answer rests on these exact values.
Envelope sampleEnvelope() {
  Envelope e;
  e.Phone = "01012345678";
  e.ShopName = "<맛집>";
  e.At = "2024-05-01T10:00:00Z";
  e.Accounts = {{"baemin", "owner1", "p&w", "2024-05-01T09:30:00.5Z"}};
  e.Reply = wire::ReplyPrefs{"warm", "", "", "", true};
  return e;
}

TEST(EnvelopeJson, ExactCompactForms) {
  Envelope bare;
  bare.Phone = "01012345678";
  // U+2028 is written as an escape, just like <, > and &, while Korean text stays as it is.
  bare.ShopName = "a\u2028b";
  bare.At = "2024-05-01T10:00:00.123Z";

  // The two reviews differ in their optional fields. Empty createdAt, orderedMenu and orderCount
  // and a false partnerOnly are left out of the JSON, whereas content and author are written even
  // when empty.
  ReadReview full{"r-1", 2, "짜요 <b>", "김**", "2024-05-01", "치킨 & 콜라", "3번째 주문", true};
  ReadReview plain{"r-2", 5, "", "", "", "", "", false};
  ReadEnvelope read;
  read.Phone = "01012345678";
  read.Platform = "baemin";
  read.At = "2024-05-01T10:00:00Z";
  read.SavedAt = "2024-04-30T00:00:00Z";
  read.Link = "연동확인";
  read.Read = true;
  read.Reviews = {full, plain};
  // An envelope that read nothing still writes all its members, with "" for the texts and [] for
  // the reviews.
  ReadEnvelope unread;
  unread.Link = "연동불가";
  unread.Reason = "credentials";

  struct Case {
    const char* name;
    std::string got;
    std::string want;
  } cases[] = {
      {"envelope without accounts or reply", json::encodeCompact(bare),
       R"({"v":1,"phone":"01012345678","shopName":"a\u2028b","at":"2024-05-01T10:00:00.123Z","accounts":[]})"},
      {"envelope with accounts and reply", json::encodeCompact(sampleEnvelope()),
       R"({"v":1,"phone":"01012345678","shopName":"\u003c맛집\u003e","at":"2024-05-01T10:00:00Z",)"
       R"("accounts":[{"platform":"baemin","id":"owner1","password":"p\u0026w","savedAt":"2024-05-01T09:30:00.5Z"}],)"
       R"("reply":{"personaCode":"warm","goodbyeBaemin":"","goodbyeCoupangeats":"","goodbyeYogiyo":"","ceoOnlyAllowed":true}})"},
      {"read envelope with reviews", json::encodeCompact(read),
       R"({"v":1,"phone":"01012345678","platform":"baemin","at":"2024-05-01T10:00:00Z","savedAt":"2024-04-30T00:00:00Z",)"
       R"("link":"연동확인","reason":"","read":true,"reviews":[)"
       R"({"platformReviewId":"r-1","rating":2,"content":"짜요 \u003cb\u003e","author":"김**","createdAt":"2024-05-01",)"
       R"("orderedMenu":"치킨 \u0026 콜라","orderCount":"3번째 주문","partnerOnly":true},)"
       R"({"platformReviewId":"r-2","rating":5,"content":"","author":""}]})"},
      {"read envelope that read nothing", json::encodeCompact(unread),
       R"({"v":1,"phone":"","platform":"","at":"","savedAt":"","link":"연동불가","reason":"credentials","read":false,"reviews":[]})"},
  };
  // Compared as text and not as parsed values, since key order and escaping matter: the
  // fingerprint is a hash of these bytes.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(EnvelopeJson, DecodesWhatItEncodes) {
  Envelope e = sampleEnvelope();
  auto back = json::decode<Envelope>(json::encodeCompact(e));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->Phone, e.Phone);
  EXPECT_EQ(back->ShopName, e.ShopName);
  ASSERT_EQ(back->Accounts.size(), 1u);
  EXPECT_EQ(back->Accounts[0].Password, "p&w");
  ASSERT_TRUE(back->Reply.has_value());
  EXPECT_TRUE(back->Reply->CeoOnlyAllowed);

  // Missing members take their defaults, and a missing reply stays unset instead of turning into
  // empty settings.
  auto noReply = json::decode<Envelope>(R"({"v":1,"phone":"1","accounts":[]})");
  ASSERT_TRUE(noReply.has_value());
  EXPECT_FALSE(noReply->Reply.has_value());
}

TEST(Fingerprint, KnownAnswerAndWhatChangesIt) {
  Envelope e = sampleEnvelope();
  // SHA-256 of the compact form with "at" blanked, computed independently.
  EXPECT_EQ(Fingerprint(e), "k/7n55LO0TL3W6uNnG5oD4+T7+/gDyu/3MDFG6nWEeU");

  // The time of building is left out of account, so the same content sent again later is
  // recognised as unchanged.
  Envelope later = e;
  later.At = "2030-01-01T00:00:00Z";
  EXPECT_EQ(Fingerprint(later), Fingerprint(e));

  Envelope noReply = e;
  noReply.Reply.reset();
  // No reply and an empty reply are different content: the first leaves the member out, the second
  // writes an object of empty fields.
  Envelope emptyReply = noReply;
  emptyReply.Reply = wire::ReplyPrefs{};
  Envelope newSave = e;
  newSave.Accounts[0].SavedAt = "2024-05-02T00:00:00Z";
  Envelope twoAccounts = e;
  twoAccounts.Accounts.push_back({"yogiyo", "", "", "x"});
  Envelope swapped = twoAccounts;
  // The same two accounts in another order give another fingerprint, so callers must keep the
  // order stable if they want equal prints.
  std::swap(swapped.Accounts[0], swapped.Accounts[1]);
  std::vector<std::string> prints = {Fingerprint(e),          Fingerprint(noReply), Fingerprint(emptyReply),
                                     Fingerprint(newSave),    Fingerprint(twoAccounts), Fingerprint(swapped)};
  for (std::size_t i = 0; i < prints.size(); ++i) {
    // A SHA-256 hash has 32 bytes, or 256 bits; at 6 bits a character that takes 43 characters,
    // and the padding sign is dropped.
    EXPECT_EQ(prints[i].size(), 43u);
    for (std::size_t j = i + 1; j < prints.size(); ++j) EXPECT_NE(prints[i], prints[j]) << i << " vs " << j;
  }

  Envelope empty;
  EXPECT_EQ(Fingerprint(empty), Fingerprint(empty));
  // The time is blanked, not removed: the hashed text still contains "at":"".
  EXPECT_EQ(Fingerprint(empty), base64::encodeRaw(crypto::sha256(R"({"v":1,"phone":"","shopName":"","at":"","accounts":[]})")));
}

TEST(Seal, KnownAnswerFromFixedRandomSource) {
  Envelope e;
  e.Phone = "01012345678";
  e.ShopName = "맛집 & 카페";
  std::string plain = json::encodeCompact(e);
  ASSERT_EQ(plain, R"({"v":1,"phone":"01012345678","shopName":"맛집 \u0026 카페","at":"","accounts":[]})");

  std::string nonce;
  // The nonce is the 12 bytes 0 to 11, placed after the key because Seal draws the 32-byte
  // ephemeral key first and the nonce second.
  for (int i = 0; i < 12; ++i) nonce += static_cast<char>(i);
  // Computed with an independent X25519/HKDF/AES-GCM implementation; the first 32 bytes are
  // RFC 7748's public key for Alice's scalar.
  auto sealed = Seal(bobPublicBase64, "01012345678", plain, fixedSource(unhex(alicePrivateHex) + nonce));
  ASSERT_TRUE(sealed.has_value()) << sealed.error().text();
  EXPECT_EQ(*sealed,
            "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmoAAQIDBAUGBwgJCgueC51G/Y2x7OI15VvBHfNe8jqwbvF4bAkKMC1T90qREVidT1JC"
            "Fz8CEbHGZjcOEBOwZviH6G2wrvEXGnKEZORiBYdBUxgl4XwaQ/ImXBuzyJI2OxN7onaTgozOZfMXCzYgAL/LMA==");
  auto raw = base64::decode(*sealed);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->substr(0, 32), unhex(alicePublicHex));

  // Needs a source of its own, as the first was used up. Empty text seals too, giving 32 + 12 + 16
  // = 60 bytes or 80 Base64 characters, which begin like the text above because key and nonce are
  // the same.
  auto empty = Seal(bobPublicBase64, "01012345678", "", fixedSource(unhex(alicePrivateHex) + nonce));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmoAAQIDBAUGBwgJCgv2dpgJ0Rk21g0E8WjrCsSs");

  // Opens the known answer with the other half of the key pair, so the two functions are checked
  // against outside values and not just against each other.
  auto opened = Open(base64::encode(unhex(bobPrivateHex)), "01012345678", *sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(*opened, plain);
}

TEST(Seal, FreshKeyAndNonceEachTimeAndOpensOnlyUnderItsPhone) {
  AdminKeys admin = newAdmin();
  const std::string plain = R"({"v":1,"phone":"01012345678"})";
  auto a = Seal(admin.publicKey, "01012345678", plain);
  auto b = Seal(admin.publicKey, "01012345678", plain);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  auto rawA = base64::decode(*a), rawB = base64::decode(*b);
  ASSERT_TRUE(rawA && rawB);
  // The 60 bytes added are the ephemeral public key (32), the nonce (12) and the authentication
  // tag (16). The ciphertext is as long as the text, so these 29 characters become 89 bytes.
  EXPECT_EQ(rawA->size(), plain.size() + 60);
  // Compared one by one, because two sealed texts would already differ if only the key or only the
  // nonce were new.
  EXPECT_NE(rawA->substr(0, 32), rawB->substr(0, 32));
  EXPECT_NE(rawA->substr(32, 12), rawB->substr(32, 12));
  for (const auto& s : {*a, *b}) {
    auto opened = Open(admin.privateKey, "01012345678", s);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    EXPECT_EQ(*opened, plain);
  }

  // The right private key is not enough: the phone is part of what is authenticated, so a text
  // sealed for one number cannot be passed off as another's.
  auto other = Open(admin.privateKey, "01099999999", *a);
  ASSERT_FALSE(other.has_value());
  EXPECT_TRUE(isError(other.error(), ErrNotOpened));

  auto empty = Seal(admin.publicKey, "01012345678", "");
  ASSERT_TRUE(empty.has_value());
  auto rawEmpty = base64::decode(*empty);
  ASSERT_TRUE(rawEmpty.has_value());
  EXPECT_EQ(rawEmpty->size(), 60u);
  auto openedEmpty = Open(admin.privateKey, "01012345678", *empty);
  ASSERT_TRUE(openedEmpty.has_value());
  EXPECT_EQ(*openedEmpty, "");
}

TEST(Seal, AdminKeyForms) {
  AdminKeys admin = newAdmin();
  std::string key = admin.publicKey;
  // Outer white space is trimmed, as a key read from a file may end in a newline. What remains
  // must be padded standard Base64 for exactly 32 bytes, which is 44 characters; all other forms
  // give the same error as a missing key.
  struct Case {
    const char* name;
    std::string key;
    bool ok;
  } cases[] = {
      {"as given", key, true},
      {"trailing newline", key + "\n", true},
      {"spaces around", "  " + key + "\t", true},
      {"empty", "", false},
      {"white space only", " \n", false},
      {"43 characters (padding dropped)", key.substr(0, 43), false},
      {"31 bytes", base64::encode(std::string(31, 'k')), false},
      {"33 bytes", base64::encode(std::string(33, 'k')), false},
      {"not Base64", "!!!!" + key.substr(4), false},
      {"URL alphabet", std::string(43, '_') + "=", false},
  };
  for (const auto& c : cases) {
    auto sealed = Seal(c.key, "010", "x");
    EXPECT_EQ(sealed.has_value(), c.ok) << c.name;
    if (c.ok && sealed) {
      // Opening with the matching private key shows that trimming left the key itself intact.
      auto opened = Open(admin.privateKey, "010", *sealed);
      EXPECT_TRUE(opened.has_value()) << c.name;
    }
    if (!c.ok && !sealed) {
      EXPECT_EQ(sealed.error().text(), "어드민 공개키가 없습니다") << c.name;
      EXPECT_TRUE(isError(sealed.error(), ErrNoAdminKey)) << c.name;
    }
  }
}

TEST(Seal, RandomAndKeyAgreementFailuresSealNothing) {
  AdminKeys admin = newAdmin();
  // The source's own error comes back unchanged, so the cause is not hidden behind a general
  // message.
  auto broken = Seal(admin.publicKey, "010", "x", [](std::size_t) -> Result<std::string> { return fail("entropy gone"); });
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().text(), "entropy gone");

  // Enough for the ephemeral key but not for the nonce.
  auto shortSource = Seal(admin.publicKey, "010", "x", fixedSource(std::string(40, '\x07')));
  EXPECT_FALSE(shortSource.has_value());
  // This source reports success but returns one byte too few. Seal has to check the length it got,
  // not only the result.
  auto shortRead = Seal(admin.publicKey, "010", "x", [](std::size_t n) -> Result<std::string> {
    return std::string(n - 1, 'r');
  });
  EXPECT_FALSE(shortRead.has_value());

  // A low-order admin key gives an all-zero shared secret: refused, and not as a missing key.
  auto lowOrder = Seal(base64::encode(std::string(32, '\0')), "010", "x");
  ASSERT_FALSE(lowOrder.has_value());
  EXPECT_FALSE(isError(lowOrder.error(), ErrNoAdminKey));
}

TEST(Open, RefusesDamagedTexts) {
  AdminKeys admin = newAdmin();
  auto sealed = Seal(admin.publicKey, "010", "hello");
  ASSERT_TRUE(sealed.has_value());
  auto raw = *base64::decode(*sealed);

  // Changes a single bit of the decoded bytes and encodes them again, so the text is still proper
  // Base64 and only the authentication can reject it.
  auto flip = [&](std::size_t at) {
    std::string r = raw;
    r[at] = static_cast<char>(r[at] ^ 1);
    return base64::encode(r);
  };
  // With "hello" the raw form has 65 bytes: key at 0 to 31, nonce at 32 to 43, ciphertext at 44 to
  // 48 and the tag after it. The flips at 3, 35, 46 and 64 hit one part each. 59 bytes is one
  // short of the smallest sealed text, and all cases must give the same error.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"ephemeral key changed", flip(3)},
      {"nonce changed", flip(35)},
      {"ciphertext changed", flip(46)},
      {"tag changed", flip(raw.size() - 1)},
      {"cut before the tag ends", base64::encode(raw.substr(0, raw.size() - 1))},
      {"shorter than 60 bytes", base64::encode(raw.substr(0, 59))},
      {"not Base64", "%%%" + sealed->substr(3)},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    auto opened = Open(admin.privateKey, "010", c.text);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_TRUE(isError(opened.error(), ErrNotOpened)) << c.name;
  }

  // A well-formed key of someone else fails just as a damaged text does, with nothing to tell the
  // two apart.
  AdminKeys stranger = newAdmin();
  auto wrongKey = Open(stranger.privateKey, "010", *sealed);
  ASSERT_FALSE(wrongKey.has_value());
  EXPECT_TRUE(isError(wrongKey.error(), ErrNotOpened));

  // A private key that cannot be used at all is reported differently, since the fault lies in the
  // caller's key and not in the sealed text.
  auto badKey = Open("short", "010", *sealed);
  ASSERT_FALSE(badKey.has_value());
  EXPECT_FALSE(isError(badKey.error(), ErrNotOpened));
}

}  // namespace
}  // namespace pelora::relay
