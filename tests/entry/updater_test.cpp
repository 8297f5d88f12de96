/*
 * Exercises the update check from its version helpers up to the printed notice. The first two
 * tests feed value tables straight to the parser and the comparison; the others make loopback
 * requests, either to a VersionServer scripted with reply() beforehand or to raw sockets that
 * refuse or never answer. Printed text is read from a CaptureConsole, so an empty line list is how
 * silence is recognised.
 */
#include "tarnwick/updater.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "entry/local_server.hpp"

namespace tarnwick::updater {
namespace {

using V = std::vector<long long>;

TEST(ParseVersion, ReadsDottedNumbersAndFallsBackToZeros) {
  struct Case {
    Json input;
    V expected;
  };
  // Surrounding blanks and lower-case leading v's are dropped before parsing. One bad part
  // discards the whole version: "1.2." gives {0, 0, 0}, not {1, 2}. Twenty nines exceed long long
  // and take the same fallback, as do JSON values that are not strings.
  const Case cases[] = {
      {"0.0.10", {0, 0, 10}},  {" v1.2 \n", {1, 2}},   {"vv3", {3}},         {"0.0.2", {0, 0, 2}},
      {"1.0.0-beta", {0, 0, 0}}, {"", {0, 0, 0}},      {"1..2", {0, 0, 0}},  {"1.2.", {0, 0, 0}},
      {"V1.0", {0, 0, 0}},     {"99999999999999999999", {0, 0, 0}}, {Json(5), {0, 0, 0}}, {Json(nullptr), {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(_parse_version(c.input), c.expected) << c.input.dump();
}

TEST(CompareVersions, NumbersCompareAsNumbersAndAPrefixIsOlder) {
  struct Case {
    V a, b;
    int sign;
  };
  // Lengths matter once the shared parts are equal: {1, 2} sorts below {1, 2, 0}, with no padding
  // by zeros. {0, 1} still beats {0, 0, 9}, since the second part decides first.
  const Case cases[] = {
      {{0, 0, 10}, {0, 0, 2}, 1}, {{1, 2}, {1, 2, 0}, -1}, {{0, 0, 2}, {0, 0, 2}, 0},
      {{0, 1}, {0, 0, 9}, 1},     {{2}, {10}, -1},
  };
  for (const auto& c : cases) {
    const int r = compare_versions(c.a, c.b);
    // Reduces the result to -1, 0 or 1, so the test relies on its sign and not on its size.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << ::testing::PrintToString(c.a) << " vs " << ::testing::PrintToString(c.b);
  }
}

http::Timeouts quick() {
  http::Timeouts t;
  t.connect = std::chrono::milliseconds(1000);
  t.total = std::chrono::milliseconds(1000);
  return t;
}

// Runs one check as version 0.0.2 against a fresh server, so no reply or count carries over
// between cases. The EXPECT inside is non-fatal, which a helper returning a value needs: ASSERT
// would not compile here.
std::vector<std::string> notice(int status, const std::string& body) {
  testing::VersionServer server;
  server.reply(status, body);
  CaptureConsole console;
  notify_update("0.0.2", console, server.url(), quick());
  std::vector<std::string> out;
  for (const auto& l : console.lines()) {
    EXPECT_FALSE(l.is_err) << l.text;
    out.push_back(l.text);
  }
  return out;
}

TEST(NotifyUpdate, PrintsTheNoticeOnlyForANewerRelease) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    int status;
    std::string body;
    Lines expected;
  };
  // The running version is 0.0.2. A min_version of 0.1.0 lies above it and makes the notice
  // critical, while 9.0 stays silent when the latest release equals the running one. "1.0.0-beta"
  // parses to zeros and so counts as older. The 500 and 404 bodies announce 9.9.9, so silence
  // there must come from the status.
  const Case cases[] = {
      {"newer by number",
       200,
       R"({"latest_version": "0.0.10", "download_url": "https://example.test/dl", "release_notes": "Corrections", "min_version": "0.0.1"})",
       {"", "Une nouvelle version est disponible : 0.0.10 (actuelle: 0.0.2)", "    Nouveautes : Corrections",
        "    Telecharger : https://example.test/dl", ""}},
      {"critical",
       200,
       R"({"latest_version": "0.1.0", "download_url": "https://example.test/dl", "release_notes": "Securite", "min_version": "0.1.0"})",
       {"", "!!! MISE A JOUR CRITIQUE DISPONIBLE !!!", "    Version actuelle : 0.0.2", "    Nouvelle version : 0.1.0",
        "    Votre version n'est plus supportee. Mettez a jour immediatement.", "    Nouveautes : Securite",
        "    Telecharger : https://example.test/dl", ""}},
      {"no notes, no address, null notes",
       200,
       R"({"latest_version": "1.0", "release_notes": null})",
       {"", "Une nouvelle version est disponible : 1.0 (actuelle: 0.0.2)",
        std::string("    Telecharger : ") + DOWNLOAD_PAGE_URL, ""}},
      {"equal", 200, R"({"latest_version": "0.0.2", "min_version": "9.0"})", {}},
      {"equal with v", 200, R"({"latest_version": "v0.0.2"})", {}},
      {"pre-release text", 200, R"({"latest_version": "1.0.0-beta"})", {}},
      {"older", 200, R"({"latest_version": "0.0.1"})", {}},
      {"empty latest", 200, R"({"latest_version": ""})", {}},
      {"latest not text", 200, R"({"latest_version": 1})", {}},
      {"address not text", 200, R"({"latest_version": "1.0", "download_url": 3})", {}},
      {"not an object", 200, R"(["1.0"])", {}},
      {"invalid JSON", 200, "<html>maintenance</html>", {}},
      {"server error", 500, R"({"latest_version": "9.9.9"})", {}},
      {"not found", 404, R"({"latest_version": "9.9.9"})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(notice(c.status, c.body), c.expected) << c.name;
}

TEST(CheckForUpdate, SendsTheRunningVersionAsUserAgentAndFillsTheRecord) {
  testing::VersionServer server;
  server.reply(200, R"({"latest_version": " v0.3 ", "download_url": "u", "min_version": "0.0.2"})");
  auto info = check_for_update("0.0.2", server.url(), quick());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(server.user_agent(), "TarnwickAI/0.0.2");
  // The record keeps the server's text as sent, blanks and v included, although the comparison
  // reads it as {0, 3}.
  EXPECT_EQ(info->latest_version, " v0.3 ");
  EXPECT_EQ(info->current_version, "0.0.2");
  EXPECT_EQ(info->download_url, "u");
  EXPECT_EQ(info->release_notes, "");
  EXPECT_FALSE(info->is_critical);  // min_version equal to the running one
}

// A port nobody listens on: bound, then released.
int closed_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0, left by the zeroed address, lets the kernel choose a free port; getsockname() then
  // reads it back.
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

TEST(NotifyUpdate, SilentWhenNothingListensOrTheServerNeverAnswers) {
  CaptureConsole console;
  notify_update("0.0.2", console, "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/version",
                update_timeouts());
  EXPECT_TRUE(console.lines().empty());

  // Accepts connections (the kernel completes them) but never replies.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // accept() is never called. The backlog lets the client connect and send, so the wait happens on
  // the reply and not on the connection.
  ASSERT_EQ(listen(s, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  http::Timeouts t;
  t.connect = std::chrono::milliseconds(200);
  t.total = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  notify_update("0.0.2", console, "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/api/version", t);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The socket stays open until the call has returned; closed earlier, it would test a refusal
  // again.
  close(s);
  EXPECT_TRUE(console.lines().empty());
  // Two seconds leaves wide slack over the 300 ms total, yet still catches a wait without a limit.
  EXPECT_LT(waited, std::chrono::seconds(2)) << "the time-out was not applied";
}

}  // namespace
}  // namespace tarnwick::updater
