// Version lines, labels, token waits and the search over arriving output.
#include <gtest/gtest.h>

#include <array>

#include "serial_ota/console_port.hpp"
#include "serial_ota/fwver.hpp"
#include "serial_ota/stream_search.hpp"
#include "support/serial/test_pty.hpp"

namespace dz::serial_ota {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Each text goes through the parser whole and then through the scanner one byte at a time. Both
// must agree, so the way reads cut the output cannot change the version.
TEST(Fwver, ParsesTheFirstCompleteVersionLine) {
  struct Case {
    const char* text;
    std::optional<ConsoleVersion> version;
  };
  const std::vector<Case> cases{
      {"FWVER name=1.0.3 board=x_dvb sn=ab12cd\n", ConsoleVersion{"1.0.3", "x_dvb", "ab12cd"}},
      {"noise\r\nFWVER  name=2.1.0\tboard=rx_lrq52_main   sn=ab12cd\r\n", ConsoleVersion{"2.1.0", "rx_lrq52_main", "ab12cd"}},
      {"FWVER name=2.1.0 board=rx", std::nullopt},                       // the line is still arriving
      {"FWVER board=rx sn=1\nFWVER name=9\n", std::nullopt},              // only the first line counts
      {"FWVER name= sn=1 name=3.0 other=x\n", ConsoleVersion{"3.0", "", "1"}},  // the later piece wins
      {"FWVER name=\n", ConsoleVersion{"", "", ""}},
      {"FWVER name=4.0\u3000board=b\n", ConsoleVersion{"4.0", "b", ""}},  // any Unicode white space
      {"FWVERname=1\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_fwver_line(c.text), c.version);
    // The same answer when the output arrives byte by byte.
    FwverScanner scanner;
    // Stays empty unless some byte completes an accepted line.
    std::optional<ConsoleVersion> fed;
    for (char ch : std::string_view(c.text)) {
      const uint8_t b = static_cast<uint8_t>(ch);
      if (auto v = scanner.feed(std::span<const uint8_t>(&b, 1))) fed = v;
    }
    EXPECT_EQ(fed, c.version);
  }
}

// The kind follows from the board text, and the serial number gives its last four characters in
// upper case: ab12cd becomes #12CD, while the single character 7 is used whole. An empty serial or
// the exact text unknown drops that part.
TEST(Fwver, LabelsNameTheKindTheVersionAndTheSerialEnd) {
  struct Case {
    ConsoleVersion version;
    const char* label;
  };
  const std::vector<Case> cases{
      {{"2.1.0", "rx_lrq52_main", "ab12cd"}, "RX 2.1.0 #12CD"},
      {{"2.1.0", "tx_dvb", "ab12cd"}, "TX 2.1.0 #12CD"},
      {{"2.1.0", "evb", "ab12cd"}, "设备 2.1.0 #12CD"},
      {{"2.1.0", "rx_lrq52_main", "unknown"}, "RX 2.1.0"},
      {{"2.1.0", "rx_lrq52_main", ""}, "RX 2.1.0"},
      {{"2.1.0", "rx_lrq52_main", "7"}, "RX 2.1.0 #7"},
      {{"2.1.0", "RX_LRQ52", "UNKNOWN"}, "设备 2.1.0 #NOWN"},  // case-sensitive tests
  };
  for (const auto& c : cases) EXPECT_EQ(console_label(c.version), c.label);
}

TEST(TokenScanner, FindsTokensAcrossPiecesInListOrder) {
  TokenScanner scanner({"COTA_READY", "COTA_INITFAIL"});
  // COTA_INIT is only the start of the second token, so nothing is reported yet. The next piece
  // completes it and also brings the first token.
  EXPECT_FALSE(scanner.feed(bytes_of("xx COTA_INIT")));
  auto hit = scanner.feed(bytes_of("FAIL yy COTA_READY zz"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->token, 0u);  // the list's order wins over the position
  TokenScanner split({"FWVER "});
  EXPECT_FALSE(split.feed(bytes_of("..FWV")));
  hit = split.feed(bytes_of("ER name"));
  ASSERT_TRUE(hit);
  // The end is counted within the latest piece: of "ER name" the token takes E, R and the space,
  // so it ends at 3.
  EXPECT_EQ(hit->end, 3u);
}

// A peer that never answers by itself, so the only device output is what a test sends.
struct QuietPty : testing::ScriptedPty {
  QuietPty() : testing::ScriptedPty([](std::span<const uint8_t>) { return Bytes{}; }) {}
};

TEST(TokenWait, FindsTokensInTheGivenBytesAndQuotesTheLastOutputOnTimeout) {
  QuietPty pty;
  Timings t;
  t.read_timeout = Ms(5);
  auto session = open_console_port(pty.slave(), t);
  ASSERT_TRUE(session) << session.error();
  const std::array<std::string_view, 2> tokens{"COTA_WAIT", "COTA_ARMFAIL"};
  // With no time to wait, the token must come from the initial bytes, where COTA_WAIT wins by
  // standing first in the list although it arrived second.
  auto found = wait_for_console_tokens(*session, tokens, Ms(0), bytes_of("COTA_ARMFAIL COTA_WAIT"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->token, "COTA_WAIT");
  EXPECT_EQ(found->bytes, bytes_of("COTA_ARMFAIL COTA_WAIT"));

  // Of these 1,400 bytes the error quotes the last 400, exactly the run of b, so one byte too many
  // would show an a.
  std::string noise(1000, 'a');
  noise += std::string(400, 'b');
  auto timed_out = wait_for_console_tokens(*session, tokens, Ms(20), bytes_of(noise));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "等待设备响应超时；最后输出: " + std::string(400, 'b'));

  pty.send(bytes_of("..COTA_"));
  pty.send(bytes_of("WAIT.."));
  found = wait_for_console_tokens(*session, tokens, Ms(2000));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->token, "COTA_WAIT");
}

TEST(ConsoleText, CommandsArePacedOneByteAtATime) {
  QuietPty pty;
  Timings t;
  t.read_timeout = Ms(5);
  t.byte_pace = Ms(8);
  auto session = open_console_port(pty.slave(), t);
  ASSERT_TRUE(session);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(write_console_text(*session, "\r\napp fwver\r\n"));
  // The command has 13 bytes and each is followed by a pause of 8 ms, so at least 13 * 8 = 104 ms
  // must pass.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(104));
  // The peer gathers on its own thread and may lag behind the write, so the test polls for about a
  // second at most.
  for (int i = 0; i < 200 && pty.received().size() < 13; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(pty.received(), bytes_of("\r\napp fwver\r\n"));
}

TEST(ConsoleText, OpenFailuresNameThePort) {
  auto missing = open_console_port("/nonexistent/ttyX", Timings{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "无法打开串口 /nonexistent/ttyX: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace dz::serial_ota
