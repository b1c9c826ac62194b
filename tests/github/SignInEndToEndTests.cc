// The whole sign-in through the real github-helper binary against the fake GitHub service:
// begin, poll until authorized, save, status, disconnect.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "PellowGitHub/support/GitHubConfig.h"
#include "tests/github/GitHubTestSupport.h"
#include "tests/github/HelperWithFakeGitHub.h"

namespace pellow {
namespace {

using nlohmann::json;
using testing::FakeRequest;
using testing::fixture;
using testing::HelperRun;
using testing::HelperWithFakeGitHub;

// GitHub's documented device-code answer, for the configured web origin.
std::string deviceCodeBody() {
  json body = json::parse(fixture("device-code.json"));
  body["verification_uri"] = std::string(config::webBaseURL()) + "/login/device";
  return body.dump();
}

// The answer's payload under "ok"; fails the test on an error answer.
json okPayload(const HelperRun& run) {
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const json answer = json::parse(run.out);
  EXPECT_TRUE(answer.contains("ok")) << run.out;
  return answer.value("ok", json::object());
}

// Checks that `request` carries exactly `expected` besides the HTTP layer's own headers.
void expectHeaders(const FakeRequest& request, const std::map<std::string, std::string>& expected,
                   const std::set<std::string>& transportHeaders) {
  std::map<std::string, std::string> seen;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (transportHeaders.count(lower) == 0) seen[name] = value;
  }
  EXPECT_EQ(seen, expected) << request.method << " " << request.path;
}

TEST(SignInEndToEnd, BeginPollSaveStatusDisconnect) {
  HelperWithFakeGitHub helper;
  helper.github.route({.method = "POST", .path = "/login/device/code", .body = deviceCodeBody()});
  const std::string token = "/login/oauth/access_token";
  helper.github.route({.method = "POST",
                       .path = token,
                       .body = R"({"error":"authorization_pending"})",
                       .times = 1});
  helper.github.route({.method = "POST",
                       .path = token,
                       .body = R"({"error":"slow_down","error_description":"Too many requests",)"
                               R"("interval":10})",
                       .times = 1});
  helper.github.route(
      {.method = "POST", .path = token, .bodyFile = std::string("token-expiring.json")});
  helper.github.route({.method = "GET", .path = "/user", .bodyFile = std::string("user.json")});

  EXPECT_EQ(helper.json(R"({"operation":"status"})").out, R"({"ok":{"signedIn":false}})");

  const double before = static_cast<double>(std::time(nullptr));
  const HelperRun begun = helper.json(R"({"operation":"begin"})");
  json code = okPayload(begun);
  EXPECT_EQ(code["userCode"], "WDJB-MJHT");
  EXPECT_EQ(code["deviceCode"], "3584d83530557fdd1f46af8289938c8ef79f9dc5");
  EXPECT_EQ(code["interval"], 5);
  EXPECT_EQ(code["verificationURL"], std::string(config::webBaseURL()) + "/login/device");
  EXPECT_NE(begun.out.find(R"(:\/\/)"), std::string::npos);  // slashes escaped
  const double expiresAt = code["expiresAt"].get<double>();  // milliseconds since 1970
  EXPECT_GE(expiresAt, (before + 900) * 1000);
  EXPECT_LE(expiresAt, (before + 900 + 60) * 1000);

  const std::string poll = json{{"operation", "poll"}, {"code", code}}.dump();
  EXPECT_EQ(helper.json(poll).out, R"({"ok":{"status":"pending"}})");
  EXPECT_EQ(okPayload(helper.json(poll)), json::parse(R"({"interval":10,"status":"slowDown"})"));
  const json authorized = okPayload(helper.json(poll));
  ASSERT_EQ(authorized["status"], "authorized") << authorized.dump();
  const json credential = authorized["credential"];
  EXPECT_EQ(credential["accountID"], 1);
  EXPECT_EQ(credential["login"], "octocat");
  EXPECT_EQ(credential["clientID"], "Tk5wNq0rZb8xLm3cPa7e");
  EXPECT_EQ(credential["accessToken"], "ghu_16C7e42F292c6912E7710c838347Ae178B4a");

  const HelperRun saved =
      helper.json(json{{"operation", "save"}, {"credential", credential}}.dump());
  EXPECT_EQ(saved.out, R"({"ok":{"id":1,"login":"octocat","signedIn":true}})");
  EXPECT_EQ(helper.json(R"({"operation":"status"})").out, saved.out);
  EXPECT_EQ(helper.json(R"({"operation":"disconnect"})").out, R"({"ok":{"signedIn":false}})");
  EXPECT_EQ(helper.json(R"({"operation":"status"})").out, R"({"ok":{"signedIn":false}})");

  // What GitHub received: exactly these requests, headers and form bodies.
  const auto requests = helper.github.requests();
  ASSERT_EQ(requests.size(), 5u);
  // Added by the HTTP layer itself, as the platform's URL loading adds them too.
  const std::set<std::string> transport = {"host", "content-length", "accept-encoding"};
  const std::map<std::string, std::string> form = {
      {"Accept", "application/json"},
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"User-Agent", "Pellow-iOS"}};
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/login/device/code");
  EXPECT_EQ(requests[0].body, "client_id=Tk5wNq0rZb8xLm3cPa7e&scope=offline_access");
  expectHeaders(requests[0], form, transport);
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].path, token);
    EXPECT_EQ(requests[i].body,
              "client_id=Tk5wNq0rZb8xLm3cPa7e&device_code=3584d83530557fdd1f46af8289938c8ef79f9dc5"
              "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
    expectHeaders(requests[i], form, transport);
  }
  EXPECT_EQ(requests[4].method, "GET");
  EXPECT_EQ(requests[4].path, "/user");
  EXPECT_EQ(requests[4].body, "");
  expectHeaders(requests[4],
                {{"Authorization", "Bearer ghu_16C7e42F292c6912E7710c838347Ae178B4a"},
                 {"Accept", "application/vnd.github+json"},
                 {"X-GitHub-Api-Version", "2026-03-10"},
                 {"User-Agent", "Pellow-iOS"}},
                transport);
  EXPECT_EQ(requests[0].host, config::webHost());
  EXPECT_EQ(requests[4].host, config::apiHost());
}

TEST(SignInEndToEnd, FailuresReachTheAppAsTheirMessages) {
  HelperWithFakeGitHub helper;
  helper.github.route({.method = "POST", .path = "/login/device/code", .status = 429});
  EXPECT_EQ(helper.json(R"({"operation":"begin"})").out,
            R"({"error":"GitHub temporarily limited sign-in attempts. Wait a few minutes and )"
            R"(try again."})");

  helper.github.route({.method = "POST",
                       .path = "/login/oauth/access_token",
                       .bodyFile = std::string("token-error-unverified_user_email.json")});
  const std::string live =
      R"({"operation":"poll","code":{"deviceCode":"d","userCode":"U","expiresAt":)" +
      std::to_string((std::time(nullptr) + 600) * 1000) + R"(,"interval":5}})";
  EXPECT_EQ(helper.json(live).out,
            R"({"error":"Verify your email address on GitHub, then sign in again."})");

  // An expired code is refused without asking GitHub.
  const std::size_t asked = helper.github.requests().size();
  EXPECT_EQ(
      helper
          .json(R"({"operation":"poll","code":{"deviceCode":"d","userCode":"U",)"
                R"("expiresAt":1000,"interval":5}})")
          .out,
      R"({"error":"This GitHub code expired or is no longer valid. Start sign-in again for a new )"
      R"(code."})");
  EXPECT_EQ(helper.github.requests().size(), asked);

  // "save" refuses a credential without an account and stores nothing.
  EXPECT_EQ(helper.json(R"({"operation":"save","credential":{"accessToken":"t","login":"x"}})").out,
            R"({"error":"Pellow could not access GitHub credentials in Keychain. Unlock your Mac )"
            "and allow Pellow\u2019s Keychain request, then try again.\"}");
  EXPECT_EQ(helper.json(R"({"operation":"status"})").out, R"({"ok":{"signedIn":false}})");
}

}  // namespace
}  // namespace pellow
