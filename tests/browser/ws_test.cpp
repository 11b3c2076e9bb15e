// The WebSocket client against an in-process peer: handshake, frames in both directions,
// pings, close, binary frames, and peers that misbehave.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "browser/ws.h"
#include "core/text.h"
#include "peer.h"

namespace pelora::browser {
namespace {

using namespace std::chrono_literals;
using test::Frame;
using test::Peer;
using test::PeerConn;
using test::serverFrame;
using test::textFrame;

// Dials the peer over a real socket and hands back the Result unopened, so that a test can check
// the error as well as the connection.
Result<std::unique_ptr<Conn>> connect(const Peer& peer, std::string_view path = "/devtools/page/P1") {
  return cdpWSConnect(Context::background(), peer.ws(path));
}

// With a fixed key each frame is predictable byte for byte. The sizes sit on the borders of the
// three length forms: 125 is the last to fit in the second byte, 126 to 65535 take two more bytes,
// and 65536 is the first to need eight.
TEST(WSFrame, LengthFormsAndMasking) {
  const std::string key = "\x11\x22\x33\x44";
  struct Case {
    std::size_t size;
    std::string header;  // the bytes before the key
  };
  // The second byte is the mask bit 0x80 plus the length or its marker: 125 gives 0xFD, 126 gives
  // 0xFE and 127 gives 0xFF. Headers containing a zero byte are built with an explicit length, as
  // a string made from a plain literal would stop at the first zero.
  const Case cases[] = {
      {0, "\x81\x80"},
      {125, "\x81\xFD"},
      {126, std::string("\x81\xFE\x00\x7E", 4)},
      {65535, "\x81\xFE\xFF\xFF"},
      {65536, std::string("\x81\xFF\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) {
    std::string payload(c.size, 'a');
    // A running alphabet instead of one repeated letter, so that lost or shifted bytes would show
    // in the comparison.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
    std::string f = wsFrame(0x1, payload, key);
    // The total is header, four key bytes and payload, for 65536 bytes 10 + 4 + 65536 = 65550.
    // This has to be an ASSERT: on a frame that is too short the substr calls below could throw.
    ASSERT_EQ(f.size(), c.header.size() + 4 + c.size) << c.size;
    EXPECT_EQ(f.substr(0, c.header.size()), c.header) << c.size;
    EXPECT_EQ(f.substr(c.header.size(), 4), key);
    std::string body = f.substr(c.header.size() + 4);
    // XOR with the same key byte undoes the mask. The key starts over at the first payload byte:
    // 'a' (0x61) is sent as 0x61 ^ 0x11 = 0x70, and 0x70 ^ 0x11 is 0x61 again.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ key[i % 4]);
    EXPECT_EQ(body, payload) << c.size;
  }
  // An empty pong still carries the mask bit: 0x80 | 0xA is the first byte and 0x80 | 0 the
  // second.
  EXPECT_EQ(wsFrame(0xA, "", key).substr(0, 2), "\x8A\x80");
}

TEST(WSHandshake, RequestCarriesOnlyTheExpectedHeaders) {
  std::promise<std::string> got;
  // The head is handed over before the handshake is accepted, so it is ready once connect has
  // succeeded. Waiting for the close keeps the peer's end open while the test looks at the result.
  Peer peer([&](PeerConn& c) {
    auto head = c.readHead();
    got.set_value(head);
    c.accept(head);
    c.waitClosed();
  });
  // The escaped space and the query must reach the request line unchanged, neither decoded nor
  // escaped a second time.
  auto conn = connect(peer, "/devtools/page/A%20B?x=1&y=2");
  ASSERT_TRUE(conn) << conn.error().text();
  std::string head = got.get_future().get();
  auto lines = text::split(head, '\n');
  EXPECT_EQ(lines[0], "GET /devtools/page/A%20B?x=1&y=2 HTTP/1.1\r");
  EXPECT_EQ(PeerConn::header(head, "Host"), "127.0.0.1:" + std::to_string(peer.port()));
  EXPECT_EQ(PeerConn::header(head, "Upgrade"), "websocket");
  EXPECT_EQ(PeerConn::header(head, "Connection"), "Upgrade");
  EXPECT_EQ(PeerConn::header(head, "Sec-WebSocket-Version"), "13");
  // The key is 16 bytes in base64, which always makes 24 characters.
  EXPECT_EQ(PeerConn::header(head, "Sec-WebSocket-Key").size(), 24u);
  EXPECT_EQ(PeerConn::header(head, "Origin"), "");  // DevTools refuses a handshake with one
  EXPECT_EQ(lines.size(), 8u);  // request line, five headers, the blank line and the end
  (*conn)->close();
}

// A refused handshake returns no connection, so the test has nothing it could close itself. The
// peer therefore watches its own end to see that the client shut the socket.
TEST(WSHandshake, RefusedAnswersCloseTheSocket) {
  struct Case {
    std::string name;
    std::function<void(PeerConn&, const std::string&)> answer;
    std::string error;
  };
  // "wrong accept" answers 101, so only the comparison of the accept value can refuse it.
  // "garbage" ends in a blank line and so is a complete head that fails in parsing, while "closed
  // early" breaks off inside the status line and ends in EOF.
  const Case cases[] = {
      {"200", [](PeerConn& c, const std::string&) { c.http(200, "{}"); }, "websocket status 200"},
      {"404", [](PeerConn& c, const std::string&) { c.http(404, "no"); }, "websocket status 404"},
      {"wrong accept",
       [](PeerConn& c, const std::string&) {
         c.send("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n");
       },
       "websocket accept mismatch"},
      {"garbage", [](PeerConn& c, const std::string&) { c.send("SSH-2.0-OpenSSH\r\n\r\n"); }, "malformed"},
      {"closed early", [](PeerConn& c, const std::string&) { c.send("HTTP/1.1 101 Swi"); c.close(); }, "EOF"},
  };
  for (const auto& tc : cases) {
    // Declared ahead of the peer so that it is destroyed after it; the peer's handler sets this
    // promise through a reference.
    std::promise<bool> closed;
    Peer peer([&](PeerConn& c) {
      auto head = c.readHead();
      tc.answer(c, head);
      closed.set_value(c.waitClosed(3s));
    });
    auto conn = connect(peer);
    ASSERT_FALSE(conn) << tc.name;
    EXPECT_NE(conn.error().text().find(tc.error), std::string::npos) << tc.name << ": " << conn.error().text();
    EXPECT_TRUE(closed.get_future().get()) << tc.name << ": socket left open";
  }
}

TEST(WSHandshake, MissingAcceptIsTakenAndBytesAfterTheResponseAreReplayed) {
  Peer peer([](PeerConn& c) {
    c.readHead();
    // The response and the first two frames in one segment; no accept header at all.
    c.send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" + textFrame("first") +
           textFrame(std::string(300, 'x')));
    c.waitClosed();
  });
  auto conn = connect(peer);
  ASSERT_TRUE(conn) << conn.error().text();
  // Bytes that arrive behind the blank line have already been taken from the socket with the
  // response. The ReplayConn has to hand them out first, or the first frame would be lost.
  auto* replay = dynamic_cast<ReplayConn*>(conn->get());
  ASSERT_NE(replay, nullptr);
  auto first = cdpWSReadText(**conn);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, "first");
  // 300 bytes need the two-byte length form, so the replay is also tested across a longer header.
  auto second = cdpWSReadText(**conn);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*second, std::string(300, 'x'));
}

// The peer reads the request and never answers. It keeps the socket open for 8 s, longer than the
// 7 s allowed below, so a pass means that the client gave up by itself and was not ended by a
// hang-up.
TEST(WSHandshake, SilentPeerEndsWithATimeout) {
  Peer peer([](PeerConn& c) {
    c.readHead();
    c.waitClosed(8s);
  });
  auto start = Steady::now();
  auto conn = connect(peer);
  auto took = Steady::now() - start;
  ASSERT_FALSE(conn);
  EXPECT_TRUE(isError(conn.error(), ErrTimeout)) << conn.error().text();
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 7s);
}

TEST(WSHandshake, DialAddressGetsTheSchemesDefaultPort) {
  // Nothing listens on these ports here; the error names the address that was dialled.
  for (auto [url, port] : {std::pair{"ws://127.0.0.1/devtools", ":80"}, std::pair{"wss://127.0.0.1/x", ":443"}}) {
    auto conn = cdpWSConnect(Context::background(), url);
    if (conn) continue;  // something does listen there on this machine; nothing to learn
    EXPECT_NE(conn.error().text().find(std::string("127.0.0.1") + port), std::string::npos) << conn.error().text();
  }
  // A port above 65535 and an IPv6 bracket that is never closed must both come back as errors.
  EXPECT_FALSE(cdpWSConnect(Context::background(), "ws://127.0.0.1:99999/x"));
  EXPECT_FALSE(cdpWSConnect(Context::background(), "ws://[::1/x"));
}

// In the first byte 0x80 marks the final frame and the low four bits give the kind: 0x01 opens a
// text, 0x00 continues it and 0x80 ends it, so "hel", "lo " and "world" become one message.
TEST(WSRead, ContinuationsPingsCloseAndBinary) {
  std::promise<Frame> pong;
  Peer peer([&](PeerConn& c) {
    c.accept(c.readHead());
    // "hello world" in three frames with a ping between them, then a binary frame, a
    // masked text frame, and a close.
    c.send(serverFrame(0x01, "hel"));
    // Control frames may arrive between the parts of a message. This one has to be answered
    // without its payload getting into the text.
    c.send(serverFrame(0x89, "are you there"));
    c.send(serverFrame(0x00, "lo "));
    c.send(serverFrame(0x80, "world"));
    // The binary frame is passed over without an error: the second read returns "masked", not
    // these bytes.
    c.send(serverFrame(0x82, std::string("\x00\x01\x02", 3)));
    // By the protocol only clients mask, yet the reader has to undo the mask here too.
    c.send(serverFrame(0x81, "masked", "\x01\x02\x03\x04"));
    c.send(serverFrame(0x88, ""));
    Frame f;
    c.readFrame(f);
    pong.set_value(f);
    c.waitClosed();
  });
  auto conn = connect(peer);
  ASSERT_TRUE(conn) << conn.error().text();
  auto msg = cdpWSReadText(**conn);
  ASSERT_TRUE(msg) << msg.error().text();
  EXPECT_EQ(*msg, "hello world");
  // The ping came before the end of the message, so the read above had to deal with it first. The
  // answer is 0x80 | 0xA = 0x8A, masked like every client frame, and repeats the ping's payload.
  Frame f = pong.get_future().get();
  EXPECT_EQ(f.first, 0x8A);
  EXPECT_TRUE(f.masked);
  EXPECT_EQ(f.payload, "are you there");
  auto masked = cdpWSReadText(**conn);
  ASSERT_TRUE(masked) << masked.error().text();
  EXPECT_EQ(*masked, "masked");
  auto end = cdpWSReadText(**conn);
  ASSERT_FALSE(end);
  EXPECT_TRUE(isError(end.error(), ErrEOF)) << end.error().text();
}

// The protocol limits a control frame's payload to 125 bytes. The 200-byte ping breaks that limit,
// but the pong must keep to it, so its second byte is 0x80 | 125 = 0xFD.
TEST(WSRead, LongPingIsAnsweredWithItsFirst125Bytes) {
  std::string ping(200, 'p');
  for (std::size_t i = 0; i < ping.size(); ++i) ping[i] = static_cast<char>('a' + i % 26);
  std::promise<Frame> pong;
  Peer peer([&](PeerConn& c) {
    c.accept(c.readHead());
    c.send(serverFrame(0x89, ping));
    Frame f;
    // The peer waits for the pong before it sends "after", so the read in the test has to answer
    // the ping before it can return a message.
    c.readFrame(f);
    pong.set_value(f);
    c.send(textFrame("after"));
    c.waitClosed();
  });
  auto conn = connect(peer);
  ASSERT_TRUE(conn) << conn.error().text();
  auto msg = cdpWSReadText(**conn);
  ASSERT_TRUE(msg) << msg.error().text();
  EXPECT_EQ(*msg, "after");
  Frame f = pong.get_future().get();
  EXPECT_EQ(f.header.substr(0, 2), "\x8A\xFD");
  EXPECT_EQ(f.payload, ping.substr(0, 125));
}

TEST(WSWrite, TextFramesReachThePeerMasked) {
  std::promise<std::vector<Frame>> got;
  Peer peer([&](PeerConn& c) {
    c.accept(c.readHead());
    // Collecting stops early if a read fails. The promise is then still set, and the test fails on
    // the count instead of waiting for ever.
    std::vector<Frame> frames;
    Frame f;
    while (frames.size() < 3 && c.readFrame(f)) frames.push_back(f);
    got.set_value(frames);
    c.waitClosed();
  });
  auto conn = connect(peer);
  ASSERT_TRUE(conn) << conn.error().text();
  // 70000 is above 65535 and forces the eight-byte length form.
  std::string big(70000, 'z');
  ASSERT_TRUE(cdpWSWriteText(**conn, ""));
  ASSERT_TRUE(cdpWSWriteText(**conn, "{\"id\":1}"));
  ASSERT_TRUE(cdpWSWriteText(**conn, big));
  auto frames = got.get_future().get();
  ASSERT_EQ(frames.size(), 3u);
  // Frame::header includes the key: two bytes plus four for an empty text, with no length bytes
  // between them.
  EXPECT_EQ(frames[0].header.size(), 6u);
  EXPECT_EQ(frames[1].payload, "{\"id\":1}");
  // 0xFF is the mask bit plus the marker 127. Eight length bytes follow, so the key of this frame
  // starts at offset 10, against offset 2 in a short one.
  EXPECT_EQ(frames[2].header.substr(0, 2), "\x81\xFF");
  EXPECT_EQ(frames[2].payload, big);
  for (const auto& f : frames) EXPECT_TRUE(f.masked);
  // Two frames' keys differ: a fresh key for every frame.
  EXPECT_NE(frames[1].header.substr(2, 4), frames[2].header.substr(10, 4));
}

TEST(WSRead, ShortFramesEndInTheirErrors) {
  struct Case {
    std::string name;
    std::string bytes;
    bool closeAfter;  // the peer hangs up, or stays silent until the read deadline
  };
  const Case cases[] = {
      {"payload short, then silence", "\x81\x7D" + std::string(10, 'a'), false},
      {"payload short, then hang-up", "\x81\x7D" + std::string(10, 'a'), true},
      {"8-byte length promised, 4 sent", std::string("\x81\x7F\x00\x00\x00\x00", 6), false},
      {"64 MiB promised, 3 bytes sent", std::string("\x81\x7F\x00\x00\x00\x00\x04\x00\x00\x00", 10) + "abc", false},
  };
  for (const auto& tc : cases) {
    Peer peer([&](PeerConn& c) {
      c.accept(c.readHead());
      c.send(tc.bytes);
      if (tc.closeAfter) c.close();
      else c.waitClosed(3s);
    });
    auto conn = connect(peer);
    ASSERT_TRUE(conn) << tc.name;
    (*conn)->setReadDeadline(Steady::now() + 300ms);
    auto start = Steady::now();
    auto msg = cdpWSReadText(**conn, wsMessageLimit, 500ms);
    ASSERT_FALSE(msg) << tc.name;
    EXPECT_LT(Steady::now() - start, 2s) << tc.name;
    if (tc.closeAfter) {
      EXPECT_TRUE(isError(msg.error(), ErrEOF)) << tc.name << ": " << msg.error().text();
    } else {
      // Not a quiet connection to read again: the stream stopped in the middle of a frame.
      EXPECT_FALSE(isError(msg.error(), ErrTimeout)) << tc.name << ": " << msg.error().text();
      EXPECT_NE(msg.error().text().find("cut short"), std::string::npos) << tc.name << ": " << msg.error().text();
    }
    (*conn)->close();
  }
}

// A large frame comes in pieces: a read deadline that passes between two of them neither ends
// the read nor leaves the reader inside the frame, so the next message is read in step. A
// deadline that passes before any byte of a frame is a plain time-out, and nothing is lost.
TEST(WSRead, AFrameSplitAcrossTheDeadlineIsReadWholeAndInStep) {
  const std::string big(200 * 1024, 'r');
  const std::string first = textFrame(big);
  Peer peer([&](PeerConn& c) {
    c.accept(c.readHead());
    std::this_thread::sleep_for(400ms);  // past the first deadline: nothing sent yet
    c.send(first.substr(0, 3));
    std::this_thread::sleep_for(400ms);  // past the second one, inside the header
    c.send(first.substr(3, 1000));
    std::this_thread::sleep_for(400ms);  // and inside the payload
    c.send(first.substr(1003));
    c.send(textFrame("next"));
    c.waitClosed(3s);
  });
  auto conn = connect(peer);
  ASSERT_TRUE(conn);
  (*conn)->setReadDeadline(Steady::now() + 200ms);
  auto quiet = cdpWSReadText(**conn);
  ASSERT_FALSE(quiet);
  EXPECT_TRUE(isError(quiet.error(), ErrTimeout)) << quiet.error().text();
  (*conn)->setReadDeadline(Steady::now() + 300ms);
  auto whole = cdpWSReadText(**conn);
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(*whole, big);
  (*conn)->setReadDeadline(Steady::now() + 2s);
  auto next = cdpWSReadText(**conn);
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(*next, "next");
  (*conn)->close();
}

// Lengths past the limit fail at the frame's header, before any of its payload is awaited:
// 64-bit lengths whole (not cut to their low 32 bits), never with the top bit set, and messages
// of continuation frames bounded as a whole. The streams of the first two are in the fuzz corpus
// (bench/fuzz/corpus/ws_frames/length-*).
TEST(WSRead, LengthsPastTheLimitAreRefused) {
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t limit;
    std::string want;  // the message, or a piece of the error
    bool ok;
  };
  const std::string next = textFrame("next");
  const Case cases[] = {
      {"4 GiB + 5 (its low 32 bits say 5)", std::string("\x81\x7F\x00\x00\x00\x01\x00\x00\x00\x05", 10) + "hello" + next,
       wsMessageLimit, "websocket message over 67108864 bytes", false},
      {"top bit set", std::string("\x81\x7F\x80\x00\x00\x00\x00\x00\x00\x05", 10) + "hello" + next, wsMessageLimit,
       "top bit", false},
      {"one byte over the limit", std::string("\x81\x7F\x00\x00\x00\x00\x04\x00\x00\x01", 10) + "abc", wsMessageLimit,
       "websocket message over", false},
      {"continuations past the limit", serverFrame(0x01, "0123456789") + serverFrame(0x00, "abcde") + serverFrame(0x80, "xy"),
       16, "websocket message over 16 bytes", false},
      {"continuations up to the limit", serverFrame(0x01, "0123456789") + serverFrame(0x00, "abcde") + serverFrame(0x80, "x"),
       16, "0123456789abcdex", true},
      {"a ping inside a message counts apart", serverFrame(0x01, "0123456789") + serverFrame(0x89, "ping-ping") +
       serverFrame(0x80, "abcdef"), 16, "0123456789abcdef", true},
  };
  for (const auto& tc : cases) {
    Peer peer([&](PeerConn& c) {
      c.accept(c.readHead());
      c.send(tc.bytes);
      c.waitClosed(3s);
    });
    auto conn = connect(peer);
    ASSERT_TRUE(conn) << tc.name;
    (*conn)->setReadDeadline(Steady::now() + 2s);
    auto msg = cdpWSReadText(**conn, tc.limit);
    if (tc.ok) {
      ASSERT_TRUE(msg) << tc.name << ": " << msg.error().text();
      EXPECT_EQ(*msg, tc.want) << tc.name;
    } else {
      ASSERT_FALSE(msg) << tc.name << ": read \"" << *msg << "\"";
      EXPECT_NE(msg.error().text().find(tc.want), std::string::npos) << tc.name << ": " << msg.error().text();
    }
    (*conn)->close();
  }
}

}  // namespace
}  // namespace pelora::browser
