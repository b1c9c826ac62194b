#include "PellowGitHub/GitHubAuthorization.h"
#include "PellowGitHub/api/OAuthSteps.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "PellowGitHub/PellowError.h"
#include "PellowGitHub/api/AuthorizationWire.h"
#include "PellowGitHub/support/Cancellation.h"
#include "PellowGitHub/support/GitHubConfig.h"
#include "tests/github/GitHubTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeTransport.h"

namespace pellow {
namespace {

using testing::fixture;

namespace messages = authorization_messages;
using testing::FakeClock;
using testing::FakeTransport;

std::string web(const std::string& path) { return std::string(config::webBaseURL()) + path; }

std::string header(const HTTPRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return "<none>";
}

const Date kNow = Date::fromUnixSeconds(1'800'000'000);

DeviceCode sampleCode() {
  return DeviceCode{"WDJB-MJHT",
                    web("/login/device"),
                    kNow + 900,
                    5,
                    "3584d83530557fdd1f46af8289938c8ef79f9dc5",
                    "Iv23liClient"};
}

const std::string kUserBody = R"({"id":583231,"login":"octocat"})";

TEST(GitHubAuthorization, FormBodySortsKeysAndPercentEncodesValuesInUpperCase) {
  EXPECT_EQ(formBody({{"scope", "a b:c/é"}, {"client_id", "AZaz09-._~"}, {"empty", ""}}),
            "client_id=AZaz09-._~&empty=&scope=a%20b%3Ac%2F%C3%A9");
}

TEST(GitHubAuthorization, BeginSendsTheDeviceCodeRequestAndBuildsTheCode) {
  FakeTransport transport;
  transport.respond(200, fixture("device-code.json"));
  const GitHubAppRegistration app("Iv23liClient", "pellow-notes-sync");
  const DeviceCode code = GitHubAuthorization(transport).begin(app, kNow);

  EXPECT_EQ(code, (DeviceCode{"WDJB-MJHT", web("/login/device"), kNow + 900, 5,
                              "3584d83530557fdd1f46af8289938c8ef79f9dc5", "Iv23liClient"}));
  ASSERT_EQ(transport.requests().size(), 1u);
  const HTTPRequest& request = transport.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, web("/login/device/code"));
  EXPECT_EQ(request.body, "client_id=Iv23liClient&scope=offline_access");
  EXPECT_EQ(request.timeout, std::chrono::milliseconds(60'000));
  EXPECT_EQ(request.headers, (HTTPHeaders{{"Accept", "application/json"},
                                          {"Content-Type", "application/x-www-form-urlencoded"},
                                          {"User-Agent", "Pellow-iOS"}}));
}

TEST(GitHubAuthorization, BeginValidatesTheDeviceCodeAnswer) {
  const std::string uri = web("/login/device");
  auto body = [&](std::string deviceCode, std::string userCode, std::string verification,
                  std::string expiresIn, std::string interval) {
    return R"({"device_code":")" + deviceCode + R"(","user_code":")" + userCode +
           R"(","verification_uri":")" + verification + R"(","expires_in":)" + expiresIn +
           R"(,"interval":)" + interval + "}";
  };
  const std::string code20(20, 'd');
  struct Case {
    std::string name;
    std::string body;
    bool accepted;
  };
  const Case cases[] = {
      {"typical", body(code20, "ABCD-1234", uri, "900", "5"), true},
      {"upper bounds", body(std::string(200, 'd'), "ABCD-1234", uri, "1800", "120"), true},
      {"lower bounds", body(code20, "0000-ZZZZ", uri, "1", "1"), true},
      {"interval 0", body(code20, "ABCD-1234", uri, "900", "0"), false},
      {"interval 121", body(code20, "ABCD-1234", uri, "900", "121"), false},
      {"expires_in 0", body(code20, "ABCD-1234", uri, "0", "5"), false},
      {"expires_in 1801", body(code20, "ABCD-1234", uri, "1801", "5"), false},
      {"device code 19", body(std::string(19, 'd'), "ABCD-1234", uri, "900", "5"), false},
      {"device code 201", body(std::string(201, 'd'), "ABCD-1234", uri, "900", "5"), false},
      {"lower-case user code", body(code20, "abcd-1234", uri, "900", "5"), false},
      {"user code without hyphen", body(code20, "ABCD1234", uri, "900", "5"), false},
      {"user code too long", body(code20, "ABCD-12345", uri, "900", "5"), false},
      {"user code with newline", body(code20, "ABCD-1234\\n", uri, "900", "5"), false},
      {"trailing slash", body(code20, "ABCD-1234", uri + "/", "900", "5"), false},
      {"other page", body(code20, "ABCD-1234", web("/login/device2"), "900", "5"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport;
    transport.respond(200, c.body);
    const std::string message = testing::messageOf(
        [&] { GitHubAuthorization(transport).begin(GitHubAppRegistration::builtIn(), kNow); });
    EXPECT_EQ(message, c.accepted ? "" : messages::kInvalidCode);
  }
}

TEST(GitHubAuthorization, BeginReportsOAuthErrorsAndUndecodableAnswers) {
  {
    FakeTransport transport;
    transport.respond(200, fixture("token-error-incorrect_client_credentials.json"));
    EXPECT_EQ(testing::messageOf([&] {
                GitHubAuthorization(transport).begin(GitHubAppRegistration::builtIn(), kNow);
              }),
              messages::kNotEnabled);
  }
  for (const std::string& body :
       {fixture("device-code.form-urlencoded.txt"), std::string(R"({"device_code":"x"})"),
        std::string(R"({"device_code":"abcdefghijabcdefghij","user_code":"ABCD-1234",)"
                    R"("verification_uri":"https://github.com/login/device",)"
                    R"("expires_in":"900","interval":5})")}) {
    FakeTransport transport;
    transport.respond(200, body);
    EXPECT_THROW(GitHubAuthorization(transport).begin(GitHubAppRegistration::builtIn(), kNow),
                 DecodingError)
        << body;
  }
}

TEST(GitHubAuthorization, SignInEndpointStatusesGiveTheirMessages) {
  struct Case {
    long status;
    const char* message;
  };
  const Case cases[] = {{403, messages::kRateLimited},  {429, messages::kRateLimited},
                        {400, messages::kStatusFailed}, {302, messages::kStatusFailed},
                        {500, messages::kStatusFailed}, {199, messages::kStatusFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FakeTransport transport;
    // Even an OAuth error body is not looked at when the status is not a success.
    transport.respond(c.status, R"({"error":"access_denied"})");
    EXPECT_EQ(testing::messageOf([&] {
                GitHubAuthorization(transport).begin(GitHubAppRegistration::builtIn(), kNow);
              }),
              c.message);
    transport.respond(c.status, R"({"error":"access_denied"})");
    EXPECT_EQ(testing::messageOf([&] { GitHubAuthorization(transport).poll(sampleCode(), kNow); }),
              c.message);
  }
  FakeTransport transport;
  transport.fail(std::string(kUnreachableMessage));
  EXPECT_EQ(testing::messageOf([&] { GitHubAuthorization(transport).poll(sampleCode(), kNow); }),
            kUnreachableMessage);
}

TEST(GitHubAuthorization, PollMapsEveryOAuthErrorCode) {
  struct Case {
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"expired_token", messages::kExpiredCode},
      {"token_expired", messages::kExpiredCode},
      {"incorrect_device_code", messages::kExpiredCode},
      {"bad_verification_code", messages::kExpiredCode},
      {"access_denied", messages::kDenied},
      {"bad_refresh_token", messages::kRevoked},
      {"device_flow_disabled", messages::kNotEnabled},
      {"incorrect_client_credentials", messages::kNotEnabled},
      {"unverified_user_email", messages::kUnverifiedEmail},
      {"unsupported_grant_type", messages::kOtherOAuthError},
      {"Access_Denied", messages::kOtherOAuthError},
      {"", messages::kOtherOAuthError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    FakeTransport transport;
    transport.respond(200, std::string(R"({"error":")") + c.code + R"(","error_description":"x"})");
    EXPECT_EQ(testing::messageOf([&] { GitHubAuthorization(transport).poll(sampleCode(), kNow); }),
              c.message);
  }
  // Outside poll, the two polling codes have no meaning of their own.
  EXPECT_EQ(describeFailure(GitHubFailure::oauthError, {.code = "authorization_pending"}),
            messages::kOtherOAuthError);
  EXPECT_EQ(describeFailure(GitHubFailure::oauthError, {.code = "slow_down"}),
            messages::kOtherOAuthError);
}

TEST(GitHubAuthorization, PollSendsTheDeviceGrantAndAnswersPendingAndSlowDown) {
  FakeTransport transport;
  const GitHubAuthorization authorization(transport);
  transport.respond(200, R"({"error":"authorization_pending"})");
  EXPECT_EQ(authorization.poll(sampleCode(), kNow), PollResult::pending());
  const HTTPRequest& request = transport.requests().at(0);
  EXPECT_EQ(request.url, web("/login/oauth/access_token"));
  EXPECT_EQ(request.body,
            "client_id=Iv23liClient&device_code=3584d83530557fdd1f46af8289938c8ef79f9dc5"
            "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  EXPECT_EQ(header(request, "Content-Type"), "application/x-www-form-urlencoded");

  struct Case {
    std::string body;
    double interval;
  };
  const Case cases[] = {{R"({"error":"slow_down","interval":10})", 10},
                        {R"({"error":"slow_down","interval":-3})", 0},
                        {R"({"error":"slow_down","interval":null})", 0},
                        {R"({"error":"slow_down"})", 0}};
  for (const Case& c : cases) {
    transport.respond(200, c.body);
    EXPECT_EQ(authorization.poll(sampleCode(), kNow), PollResult::slowDown(c.interval)) << c.body;
  }
  // Only the two token lifetimes may come as digit strings; an interval must be a number.
  transport.respond(200, R"({"error":"slow_down","interval":"10"})");
  EXPECT_THROW(authorization.poll(sampleCode(), kNow), DecodingError);
}

TEST(GitHubAuthorization, PollOfAnExpiredCodeMakesNoRequest) {
  FakeTransport transport;
  const DeviceCode code = sampleCode();
  EXPECT_EQ(testing::messageOf([&] { GitHubAuthorization(transport).poll(code, code.expiresAt); }),
            messages::kExpiredCode);
  EXPECT_EQ(
      testing::messageOf([&] { GitHubAuthorization(transport).poll(code, code.expiresAt + 1); }),
      messages::kExpiredCode);
  EXPECT_TRUE(transport.requests().empty());
}

TEST(GitHubAuthorization, PollAuthorizedBuildsTheCredentialWithTheAccount) {
  FakeTransport transport;
  transport.respond(200, fixture("token-expiring.json"));
  transport.respond(200, fixture("user.json"));
  const PollResult result = GitHubAuthorization(transport).poll(sampleCode(), kNow);

  GitHubCredential expected("ghu_16C7e42F292c6912E7710c838347Ae178B4a");
  expected.refreshToken =
      "ghr_1B4a2e77838347a7E420ce178F2E7c6912E169246c34E1ccbF66C46812d16D5B1A9Dc86A1498";
  expected.expiresAt = kNow + 28800;
  expected.refreshExpiresAt = kNow + 15811200;
  expected.clientID = "Iv23liClient";
  expected.accountID = 1;
  expected.login = "octocat";
  EXPECT_EQ(result, PollResult::authorized(expected));

  ASSERT_EQ(transport.requests().size(), 2u);
  const HTTPRequest& user = transport.requests()[1];
  EXPECT_EQ(user.method, "GET");
  EXPECT_EQ(user.url, std::string(config::apiBaseURL()) + "/user");
  EXPECT_EQ(user.timeout, std::chrono::milliseconds(60'000));
  EXPECT_EQ(user.headers,
            (HTTPHeaders{{"Authorization", "Bearer ghu_16C7e42F292c6912E7710c838347Ae178B4a"},
                         {"Accept", "application/vnd.github+json"},
                         {"X-GitHub-Api-Version", "2026-03-10"},
                         {"User-Agent", "Pellow-iOS"}}));
}

TEST(GitHubAuthorization, AccountLookupFailures) {
  struct Case {
    long status;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {401, fixture("rest-error-401-bad-credentials.json"), messages::kAccountNotVerified},
      {201, kUserBody, messages::kAccountNotVerified},
      {304, "", messages::kAccountNotVerified},
      {200, R"({"id":0,"login":"octocat"})", messages::kInvalidAccount},
      {200, R"({"id":-4,"login":"octocat"})", messages::kInvalidAccount},
      {200, R"({"id":4,"login":""})", messages::kInvalidAccount},
      {200, R"({"id":"4","login":"octocat"})", "<decoding>"},
      {200, R"({"login":"octocat"})", "<decoding>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FakeTransport transport;
    transport.respond(200, fixture("token-nonexpiring-oauth-app.json"));
    transport.respond(c.status, c.body);
    std::string message;
    try {
      GitHubAuthorization(transport).poll(sampleCode(), kNow);
      message = "<no error>";
    } catch (const PellowError& e) {
      message = std::string(e.message());
    } catch (const DecodingError&) {
      message = "<decoding>";
    }
    EXPECT_EQ(message, c.message);
  }
}

TEST(GitHubAuthorization, MakeCredentialChecksTheTokenAndItsRenewalDetails) {
  auto token = [](std::string body) { return TokenResponse::decode(body); };
  struct Case {
    std::string body;
    std::string message;
  };
  const Case refused[] = {
      {R"({"token_type":"bearer"})", messages::kNoAccessToken},
      {R"({"access_token":"","token_type":"bearer"})", messages::kNoAccessToken},
      {R"({"access_token":"t"})", messages::kNoAccessToken},
      {R"({"access_token":"t","token_type":"mac"})", messages::kNoAccessToken},
      {R"({"access_token":"t","token_type":"bearer ","expires_in":1})", messages::kNoAccessToken},
      {R"({"access_token":"t","token_type":"bearer","expires_in":0,"refresh_token":"r",)"
       R"("refresh_token_expires_in":5})",
       messages::kIncompleteRenewal},
      {R"({"access_token":"t","token_type":"bearer","expires_in":8,)"
       R"("refresh_token_expires_in":5})",
       messages::kIncompleteRenewal},
      {R"({"access_token":"t","token_type":"bearer","expires_in":8,"refresh_token":"",)"
       R"("refresh_token_expires_in":5})",
       messages::kIncompleteRenewal},
      {R"({"access_token":"t","token_type":"bearer","expires_in":8,"refresh_token":"r",)"
       R"("refresh_token_expires_in":0})",
       messages::kIncompleteRenewal},
      {R"({"access_token":"t","token_type":"bearer","expires_in":8,"refresh_token":"r"})",
       messages::kIncompleteRenewal},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(testing::messageOf([&] { makeCredential(token(c.body), "c", kNow); }), c.message)
        << c.body;
  }

  // Any letter case of "bearer"; no expiry: no expiresAt and no refresh token.
  const GitHubCredential plain =
      makeCredential(token(R"({"access_token":"t","token_type":"BeArEr"})"), "c", kNow);
  GitHubCredential expected("t");
  expected.clientID = "c";
  EXPECT_EQ(plain, expected);

  // A refresh-token lifetime without an access-token expiry is still kept.
  const GitHubCredential odd = makeCredential(
      token(R"({"access_token":"t","token_type":"bearer","refresh_token_expires_in":9})"), "c",
      kNow);
  EXPECT_FALSE(odd.expiresAt);
  EXPECT_EQ(odd.refreshExpiresAt, kNow + 9);

  // GitHub's documented legacy renewal answer writes the lifetimes as strings.
  const GitHubCredential legacy =
      makeCredential(token(fixture("token-refresh-legacy-string-numbers.json")), "c", kNow);
  EXPECT_EQ(legacy.expiresAt, kNow + 28800);
  EXPECT_EQ(legacy.refreshExpiresAt, kNow + 15811200);
}

TEST(GitHubAuthorization, TokenResponseDecodingIsStrictAboutTypes) {
  for (const std::string body :
       {R"({"access_token":5})", R"({"expires_in":1.5})", R"({"expires_in":"12a"})",
        R"({"expires_in":true})", R"({"error":1})", R"([])", "access_token=x", ""}) {
    EXPECT_THROW(TokenResponse::decode(body), DecodingError) << body;
  }
  const TokenResponse nulls = TokenResponse::decode(
      R"({"access_token":null,"expires_in":null,"interval":7.0,"unknown":[1]})");
  EXPECT_FALSE(nulls.accessToken);
  EXPECT_FALSE(nulls.expiresIn);
  EXPECT_EQ(nulls.interval, 7);
}

GitHubCredential renewable() {
  GitHubCredential c("old-access");
  c.refreshToken = "old-refresh";
  c.expiresAt = kNow + 10;
  c.refreshExpiresAt = kNow + 1000;
  c.clientID = "Iv23liClient";
  c.accountID = 7;
  c.login = "octocat";
  return c;
}

TEST(GitHubAuthorization, RefreshPreconditionsAreCheckedBeforeAnyRequest) {
  std::vector<GitHubCredential> refused(4, renewable());
  refused[0].clientID.reset();
  refused[1].refreshToken.reset();
  refused[2].refreshExpiresAt = kNow;
  refused[3].refreshExpiresAt = kNow + -1;
  for (const GitHubCredential& c : refused) {
    FakeTransport transport;
    EXPECT_EQ(testing::messageOf([&] { GitHubAuthorization(transport).refresh(c, kNow); }),
              messages::kRevoked);
    EXPECT_TRUE(transport.requests().empty());
  }
}

TEST(GitHubAuthorization, RefreshSendsTheRefreshGrantAndKeepsOnlyTheAccount) {
  FakeTransport transport;
  transport.respond(200, fixture("token-expiring.json"));
  GitHubCredential old = renewable();
  old.refreshExpiresAt.reset();  // no known limit: still renewed
  old.clientID = "";             // sent as an empty value
  const GitHubCredential renewed = GitHubAuthorization(transport).refresh(old, kNow);

  ASSERT_EQ(transport.requests().size(), 1u);
  EXPECT_EQ(transport.requests()[0].url, web("/login/oauth/access_token"));
  EXPECT_EQ(transport.requests()[0].body,
            "client_id=&grant_type=refresh_token&refresh_token=old-refresh");
  GitHubCredential expected("ghu_16C7e42F292c6912E7710c838347Ae178B4a");
  expected.refreshToken =
      "ghr_1B4a2e77838347a7E420ce178F2E7c6912E169246c34E1ccbF66C46812d16D5B1A9Dc86A1498";
  expected.expiresAt = kNow + 28800;
  expected.refreshExpiresAt = kNow + 15811200;
  expected.clientID = "";
  expected.accountID = 7;
  expected.login = "octocat";
  EXPECT_EQ(renewed, expected);

  // A non-expiring answer leaves nothing of the old refresh token or expiry behind.
  transport.respond(200, fixture("token-nonexpiring-oauth-app.json"));
  const GitHubCredential plain = GitHubAuthorization(transport).refresh(renewable(), kNow);
  EXPECT_FALSE(plain.refreshToken);
  EXPECT_FALSE(plain.expiresAt);
  EXPECT_FALSE(plain.refreshExpiresAt);
  EXPECT_EQ(plain.accountID, 7);
}

TEST(GitHubAuthorization, RefreshFailures) {
  struct Case {
    long status;
    std::string body;
    const char* message;
  };
  const Case cases[] = {
      {200, R"({"error":"bad_refresh_token"})", messages::kRevoked},
      {200, R"({"error":"authorization_pending"})", messages::kOtherOAuthError},
      {200, R"({"error":"slow_down","interval":5})", messages::kOtherOAuthError},
      {429, "", messages::kRateLimited},
      {503, "", messages::kStatusFailed},
      {200,
       R"({"access_token":"n","token_type":"bearer","expires_in":28800,)"
       R"("refresh_token_expires_in":15811200})",
       messages::kIncompleteRenewal},
      {200, R"({"access_token":"n","token_type":"token"})", messages::kNoAccessToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FakeTransport transport;
    transport.respond(c.status, c.body);
    EXPECT_EQ(
        testing::messageOf([&] { GitHubAuthorization(transport).refresh(renewable(), kNow); }),
        c.message);
  }
}

TEST(GitHubAuthorization, WaitForAuthorizationFollowsTheIntervalAndSlowDownRules) {
  FakeTransport transport;
  transport.respond(200, R"({"error":"authorization_pending"})");
  transport.respond(200, R"({"error":"slow_down","interval":7})");   // 5 + 5 wins
  transport.respond(200, R"({"error":"slow_down"})");                // 10 + 5
  transport.respond(200, R"({"error":"slow_down","interval":40})");  // 40 wins
  transport.respond(200, R"({"error":"authorization_pending"})");
  transport.respond(200, fixture("token-nonexpiring-oauth-app.json"));
  transport.respond(200, kUserBody);
  FakeClock clock(kNow);
  clock.onSleep = [&](double seconds) {
    EXPECT_EQ(transport.requests().size() + 1, clock.sleeps.size());  // one full interval first
    clock.date = clock.date + seconds;
  };
  const GitHubCredential credential =
      GitHubAuthorization(transport, clock).waitForAuthorization(sampleCode());
  EXPECT_EQ(clock.sleeps, (std::vector<double>{5, 5, 10, 15, 40, 40}));
  EXPECT_EQ(credential.accountID, 583231);
  EXPECT_EQ(credential.clientID, "Iv23liClient");

  // The code runs out while polling: no request after the expiry.
  FakeTransport late;
  late.respond(200, R"({"error":"authorization_pending"})");
  FakeClock lateClock(kNow);
  lateClock.onSleep = [&](double seconds) { lateClock.date = lateClock.date + seconds * 100; };
  EXPECT_EQ(testing::messageOf(
                [&] { GitHubAuthorization(late, lateClock).waitForAuthorization(sampleCode()); }),
            messages::kExpiredCode);
  EXPECT_EQ(late.requests().size(), 1u);
}

TEST(GitHubAuthorization, WaitForAuthorizationStopsWhenCancelled) {
  FakeTransport transport;
  std::stop_source source;
  FakeClock clock(kNow);
  clock.onSleep = [&](double) { source.request_stop(); };
  EXPECT_THROW(
      GitHubAuthorization(transport, clock).waitForAuthorization(sampleCode(), source.get_token()),
      CancellationError);
  EXPECT_TRUE(transport.requests().empty());

  // The default sleep is cut short by the stop request too.
  std::stop_source early;
  early.request_stop();
  EXPECT_THROW(GitHubAuthorization(transport).waitForAuthorization(sampleCode(), early.get_token()),
               CancellationError);
  EXPECT_TRUE(transport.requests().empty());
}

}  // namespace
}  // namespace pellow
