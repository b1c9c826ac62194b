#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PellowGitHub/GitHubAuthorization.h"
#include "PellowGitHub/PellowError.h"
#include "PellowGitHub/store/CredentialLock.h"
#include "PellowGitHub/support/GitHubConfig.h"
#include "PellowGitHub/support/Json.h"
#include "ScopedApplicationSupport.h"
#include "github-helper/Commands.h"
#include "tests/github/GitHubTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeKeychainBackend.h"
#include "tests/support/FakeTransport.h"

namespace pellow {
namespace {

using testing::fixture;

using JSON = nlohmann::json;
namespace messages = authorization_messages;

const std::string kService(config::kKeychainService);
const std::string kCanceled = "This GitHub sign-in was canceled. Start again.";

constexpr double kNowMilliseconds = 1'800'000'000'000.0;

class SignInCommandsTest : public ::testing::Test {
 protected:
  SignInCommandsTest()
      : transport_(std::make_shared<testing::FakeTransport>()),
        backend_(std::make_shared<testing::FakeKeychainBackend>()),
        desktop_{transport_, GitHubKeychain(kService, backend_), clock_},
        context_{desktop_} {}

  // The command's answer as the helper writes it, or the message it fails with (the generic
  // message for anything that is not a PellowError).
  using Command = JSON (*)(CommandContext&, const JSON&);
  std::string run(Command command, const std::string& request) {
    try {
      return json::serialize(JSON{{"ok", command(context_, json::parse(request))}});
    } catch (const PellowError& e) {
      return "error: " + std::string(e.message());
    } catch (...) {
      return "error: " + std::string(kGenericFailureMessage);
    }
  }
  const std::string* storedData() const {
    const auto* item = backend_->find(kService);
    return item == nullptr ? nullptr : &item->data;
  }

  testing::ScopedApplicationSupport support_;
  testing::FakeClock clock_{Date::fromUnixSeconds(1'800'000'000)};
  std::shared_ptr<testing::FakeTransport> transport_;
  std::shared_ptr<testing::FakeKeychainBackend> backend_;
  GitHubDesktop desktop_;
  CommandContext context_;
};

std::string codeObject(const std::string& expiresAt = "1800000900000",
                       const std::string& interval = "5") {
  return R"({"deviceCode":"3584d83530557fdd1f46af8289938c8ef79f9dc5","userCode":"WDJB-MJHT",)"
         R"("expiresAt":)" +
         expiresAt + R"(,"interval":)" + interval + "}";
}

TEST_F(SignInCommandsTest, StatusSummarisesTheStoredCredentialWithoutLockOrNetwork) {
  // A lock folder that every locked operation refuses does not matter to status.
  std::filesystem::create_directories(support_.lockFolder());
  ::chmod(support_.lockFolder().c_str(), 0755);

  EXPECT_EQ(run(statusCommand, R"({"operation":"status"})"), R"({"ok":{"signedIn":false}})");
  backend_->put(kService, R"({"accessToken":"t","accountID":42,"login":"octocat",)"
                          R"("expiresAt":0,"refreshToken":"r","clientID":"c"})");
  EXPECT_EQ(run(statusCommand, "{}"), R"({"ok":{"id":42,"login":"octocat","signedIn":true}})");
  backend_->put(kService, "ghu_bare-token");
  EXPECT_EQ(run(statusCommand, "{}"), R"({"ok":{"signedIn":false}})");
  backend_->put(kService, R"({"accessToken":"","accountID":42})");
  EXPECT_EQ(run(statusCommand, "{}"), "error: " + std::string(kUnreadableCredentialMessage));
  backend_->failing[testing::FakeKeychainBackend::Operation::copyData] =
      KeychainStatus::interactionNotAllowed;
  EXPECT_EQ(run(statusCommand, "{}"), "error: " + std::string(kKeychainMessage));
  EXPECT_TRUE(transport_->requests().empty());
}

TEST_F(SignInCommandsTest, BeginAnswersTheDeviceCodeObject) {
  transport_->respond(200, fixture("device-code.json"));
  const std::string web = json::serialize(JSON(std::string(config::webBaseURL())));
  EXPECT_EQ(run(beginCommand, "{}"),
            R"({"ok":{"deviceCode":"3584d83530557fdd1f46af8289938c8ef79f9dc5",)"
            R"("expiresAt":1800000900000.0,"interval":5.0,"userCode":"WDJB-MJHT",)"
            R"("verificationURL":)" +
                web.substr(0, web.size() - 1) + R"(\/login\/device"}})");
  EXPECT_EQ(transport_->requests().at(0).body,
            "client_id=Tk5wNq0rZb8xLm3cPa7e&scope=offline_access");

  transport_->respond(429, "");
  EXPECT_EQ(run(beginCommand, "{}"), std::string("error: ") + messages::kRateLimited);
}

TEST_F(SignInCommandsTest, PollRefusesADeviceCodeObjectOfTheWrongShape) {
  const std::string bad[] = {
      R"({})",
      R"({"code":"x"})",
      R"({"code":null})",
      R"({"code":[1]})",
      R"({"code":{"userCode":"WDJB-MJHT","expiresAt":1800000900000,"interval":5}})",
      R"({"code":{"deviceCode":7,"userCode":"WDJB-MJHT","expiresAt":1800000900000,"interval":5}})",
      R"({"code":{"deviceCode":"d","expiresAt":1800000900000,"interval":5}})",
      R"({"code":{"deviceCode":"d","userCode":"U","expiresAt":"1800000900000","interval":5}})",
      R"({"code":{"deviceCode":"d","userCode":"U","expiresAt":true,"interval":5}})",
      R"({"code":{"deviceCode":"d","userCode":"U","expiresAt":1800000900000}})",
      R"({"code":{"deviceCode":"d","userCode":"U","expiresAt":1800000900000,"interval":null}})",
  };
  for (const std::string& request : bad) {
    EXPECT_EQ(run(pollCommand, request), "error: " + kCanceled) << request;
  }
  EXPECT_TRUE(transport_->requests().empty());
}

TEST_F(SignInCommandsTest, PollAnswersEachResultAndRebuildsTheCodeFromTheRequest) {
  // Integers and fractions alike; a "verificationURL" in the request is not used.
  transport_->respond(200, R"({"error":"authorization_pending"})");
  EXPECT_EQ(run(pollCommand, R"({"code":)" + codeObject("1800000900000", "5") + "}"),
            R"({"ok":{"status":"pending"}})");
  EXPECT_EQ(transport_->requests().at(0).body,
            "client_id=Tk5wNq0rZb8xLm3cPa7e&device_code=3584d83530557fdd1f46af8289938c8ef79f9dc5"
            "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");

  transport_->respond(200, R"({"error":"slow_down","interval":10})");
  EXPECT_EQ(run(pollCommand, R"({"code":)" + codeObject("1800000900000.5", "5.0") + "}"),
            R"({"ok":{"interval":10.0,"status":"slowDown"}})");

  transport_->respond(200, R"({"error":"access_denied"})");
  EXPECT_EQ(run(pollCommand, R"({"code":)" + codeObject() + "}"),
            std::string("error: ") + messages::kDenied);

  // Expired codes never reach GitHub: at exactly "expiresAt" and after it.
  const std::size_t sent = transport_->requests().size();
  for (const std::string expiry : {"1800000000000", "1799999999999.9"}) {
    EXPECT_EQ(run(pollCommand, R"({"code":)" + codeObject(expiry) + "}"),
              std::string("error: ") + messages::kExpiredCode);
  }
  EXPECT_EQ(transport_->requests().size(), sent);
  EXPECT_EQ(storedData(), nullptr);  // polling never stores anything
}

TEST_F(SignInCommandsTest, AuthorizedCredentialFedUnchangedIntoSaveIsStored) {
  transport_->respond(200, fixture("token-expiring.json"));
  transport_->respond(200, fixture("user.json"));
  const JSON answer =
      json::parse(run(pollCommand, R"({"code":)" + codeObject() + R"(,"operation":"poll"})"));
  ASSERT_EQ(answer["ok"]["status"], "authorized") << answer.dump();
  const JSON credential = answer["ok"]["credential"];
  EXPECT_EQ(
      credential,
      JSON::parse(
          R"({"accessToken":"ghu_16C7e42F292c6912E7710c838347Ae178B4a",)"
          R"("refreshToken":"ghr_1B4a2e77838347a7E420ce178F2E7c6912E169246c34E1ccbF66C46812d16D5B1A9Dc86A1498",)"
          R"("expiresAt":821721600,"refreshExpiresAt":837504000,)"
          R"("clientID":"Tk5wNq0rZb8xLm3cPa7e","accountID":1,"login":"octocat"})"));
  EXPECT_EQ(storedData(), nullptr);

  const std::string saved =
      run(saveCommand, JSON{{"operation", "save"}, {"credential", credential}}.dump());
  EXPECT_EQ(saved, R"({"ok":{"id":1,"login":"octocat","signedIn":true}})");
  ASSERT_NE(storedData(), nullptr);
  EXPECT_EQ(GitHubCredential::decodeKeychain(*storedData()),
            GitHubCredential::fromJSON(credential));
  EXPECT_EQ(run(statusCommand, "{}"), saved);
  EXPECT_TRUE(std::filesystem::exists(support_.lockFile()));  // saved under the lock
}

TEST_F(SignInCommandsTest, SaveRefusesWhatIsNotACompleteCredential) {
  backend_->put(kService, R"({"accessToken":"old","accountID":3,"login":"before"})");
  const std::string generic = "error: " + std::string(kGenericFailureMessage);
  const std::string keychain = "error: " + std::string(kKeychainMessage);
  struct Case {
    std::string request;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"operation":"save"})", "error: GitHub sign-in did not complete. Start again."},
      {R"({"credential":null})", generic},
      {R"({"credential":"token"})", generic},
      {R"({"credential":12})", generic},
      {R"({"credential":[]})", generic},
      {R"({"credential":{"login":"x","accountID":4}})", generic},
      {R"({"credential":{"accessToken":"t","accountID":"4","login":"x"}})", generic},
      {R"({"credential":{"accessToken":"t","login":"x"}})", keychain},
      {R"({"credential":{"accessToken":"t","accountID":0,"login":"x"}})", keychain},
      {R"({"credential":{"accessToken":"t","accountID":4,"login":""}})", keychain},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(saveCommand, c.request), c.answer) << c.request;
  }
  EXPECT_EQ(*storedData(), R"({"accessToken":"old","accountID":3,"login":"before"})");
}

TEST_F(SignInCommandsTest, SaveAndDisconnectChangeNothingWhenTheLockIsRefused) {
  backend_->put(kService, R"({"accessToken":"old","accountID":3,"login":"before"})");
  std::filesystem::create_directories(support_.lockFolder());
  ::chmod(support_.lockFolder().c_str(), 0755);
  const std::string refused = "error: " + describeFailure(GitHubFailure::lockNotPrivate);
  EXPECT_EQ(run(saveCommand, R"({"credential":{"accessToken":"t","accountID":4,"login":"x"}})"),
            refused);
  EXPECT_EQ(run(disconnectCommand, "{}"), refused);
  EXPECT_EQ(*storedData(), R"({"accessToken":"old","accountID":3,"login":"before"})");
  EXPECT_EQ(backend_->operations(), std::vector<std::string>{});
}

TEST_F(SignInCommandsTest, DisconnectForgetsTheCredentialAndToleratesNone) {
  backend_->put(kService, R"({"accessToken":"old","accountID":3,"login":"before"})");
  EXPECT_EQ(run(disconnectCommand, "{}"), R"({"ok":{"signedIn":false}})");
  EXPECT_EQ(storedData(), nullptr);
  EXPECT_EQ(run(disconnectCommand, "{}"), R"({"ok":{"signedIn":false}})");
  backend_->failing[testing::FakeKeychainBackend::Operation::remove] = KeychainStatus::ioError;
  EXPECT_EQ(run(disconnectCommand, "{}"), "error: " + std::string(kKeychainMessage));
}

}  // namespace
}  // namespace pellow
