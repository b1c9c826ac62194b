// github-helper inside a stand-in for a Flatpak sandbox (flatpak-sandbox.sh): bwrap with a fake
// /.flatpak-info, only the portals reachable through xdg-dbus-proxy, the Secret portal served by
// GNOME Keyring. The helper built here runs unchanged inside it, as the app and git would run it.
// One stack per test suite (starting one costs about a second); each test starts from an empty
// sandbox home.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PellowGitHub/PellowError.h"
#include "PellowGitHub/secret/SecretServiceKeychainBackend.h"
#include "tests/github/HelperWithFakeGitHub.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

namespace pellow {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kAppID = "com.pemberhollo.Pellow";
constexpr const char* kGitRequest = "protocol=https\nhost=github.com\npath=octocat/notes.git\n";
constexpr const char* kStatus = R"({"operation":"status"})";
constexpr const char* kSignedIn = R"({"ok":{"id":4242,"login":"octocat","signedIn":true}})";
constexpr const char* kSignedOut = R"({"ok":{"signedIn":false}})";
// The tokens of the stored and the renewed credential (tests/fixtures/github/token-expiring.json).
const std::vector<std::string> kTokens{"ghu_sandboxOld0123", "ghr_stored",
                                       "ghu_16C7e42F292c6912E7710c838347Ae178B4a",
                                       "ghr_1B4a2e77838347a7E420ce178F2E7c6912E169246c34E1ccbF66C"};

testkit::ProcessResult script(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{PELLOW_FLATPAK_SANDBOX};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testkit::run(std::move(argv));
}

// The stack, started once per suite; `reason` says why not when it could not start.
struct Stack {
  testkit::TemporaryFolder folder;
  std::string reason;

  explicit Stack(const char* variant) {
    if (const testkit::ProcessResult check = script({"available"}); check.status != 0) {
      reason = check.out + check.err;
      return;
    }
    std::vector<std::string> start{"start", folder.path()};
    if (*variant != '\0') start.emplace_back(variant);
    if (const testkit::ProcessResult run = script(start); run.status != 0) {
      reason = "the portal stack did not start: " + run.err;
    }
  }
  ~Stack() { script({"stop", folder.path()}); }
  fs::path home() const { return folder / "sandbox-home"; }
  fs::path data() const { return home() / ".var/app" / kAppID / "data"; }
};

class SandboxTest : public ::testing::Test {
 protected:
  static Stack* stack;
  static void startStack(const char* variant) { stack = new Stack(variant); }
  static void TearDownTestSuite() {
    delete stack;
    stack = nullptr;
  }

  void SetUp() override {
    if (!stack->reason.empty()) GTEST_SKIP() << stack->reason;
    fs::remove_all(stack->home());
    fs::create_directories(stack->home());
    fs::permissions(stack->home(), fs::perms::owner_all);
  }

  // Runs the helper in the app's sandbox with the fake GitHub's seams.
  testkit::ProcessResult helper(const std::vector<std::string>& arguments, std::string input,
                                testkit::EnvironmentChanges extra = {}) const {
    return testkit::run(argv(arguments),
                        {.environment = environment(extra), .input = std::move(input)});
  }
  std::vector<std::string> argv(const std::vector<std::string>& arguments) const {
    const fs::path program = PELLOW_HELPER_PATH;
    std::vector<std::string> argv{PELLOW_FLATPAK_SANDBOX, "run", stack->folder.path(), "-b",
                                  program.parent_path(),  "-b",  github.caPath(),      program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }
  testkit::EnvironmentChanges environment(const testkit::EnvironmentChanges& extra = {}) const {
    testkit::EnvironmentChanges env;
    for (const auto& [name, value] : github.environment()) env[name] = value;
    for (const auto& [name, value] : extra) env[name] = value;
    return env;
  }
  std::string save(const std::string& token, double expiresIn) const {
    const double now = systemClock().now().sinceReferenceDate;
    return R"({"operation":"save","credential":{"accessToken":")" + token +
           R"(","accountID":4242,"login":"octocat","clientID":"Iv1.stored",)"
           R"("refreshToken":"ghr_stored","expiresAt":)" +
           std::to_string(now + expiresIn) + R"(,"refreshExpiresAt":)" + std::to_string(now + 1e6) +
           "}}";
  }
  int refreshes() {
    int count = 0;
    for (const testing::FakeRequest& request : github.requests()) {
      if (request.method == "POST" && request.path == "/login/oauth/access_token") ++count;
    }
    return count;
  }
  // Every file under the sandbox's home that holds one of the tokens in clear.
  std::string filesWithTokens() const {
    std::string found;
    for (const auto& entry : fs::recursive_directory_iterator(stack->home())) {
      if (!entry.is_regular_file()) continue;
      const std::string bytes = testkit::readFile(entry.path());
      for (const std::string& token : kTokens) {
        if (bytes.find(token) != std::string::npos) found += entry.path().string() + "\n";
      }
    }
    return found;
  }
  void routeRefresh(double delaySeconds = 0) {
    testing::FakeRoute refresh{.method = "POST", .path = "/login/oauth/access_token"};
    refresh.bodyFile = "token-expiring.json";
    refresh.delaySeconds = delaySeconds;
    github.route(refresh);
  }

  testing::FakeGitHub github;
};

Stack* SandboxTest::stack = nullptr;

class PortalSandboxTest : public SandboxTest {
 protected:
  static void SetUpTestSuite() { startStack(""); }
};

// The whole life of a sign-in inside the sandbox; no file under the sandbox's home ever holds a
// token in clear, and a restarted portal hands out the same secret.
TEST_F(PortalSandboxTest, SignInGitRenewalAndSignOutKeepNothingInClear) {
  routeRefresh();
  ASSERT_EQ(helper({}, save(kTokens[0], 30)).out, kSignedIn);
  EXPECT_EQ(helper({}, kStatus).out, kSignedIn);
  EXPECT_TRUE(fs::exists(stack->data() / "PellowGitHub/Keychain"));
  EXPECT_EQ(filesWithTokens(), "");

  // git inside the sandbox: renewed under the lock beside the item, then served as stored.
  testkit::ProcessResult git = helper({"credential", "4242", "get"}, kGitRequest);
  EXPECT_EQ(git.out, "username=x-access-token\npassword=" + kTokens[2] + "\n\n") << git.err;
  git = helper({"credential", "4242", "get"}, kGitRequest);
  EXPECT_EQ(git.out, "username=x-access-token\npassword=" + kTokens[2] + "\n\n") << git.err;
  EXPECT_EQ(refreshes(), 1);
  EXPECT_TRUE(fs::exists(stack->data() / "PellowGitHub/credential.lock"));
  EXPECT_EQ(filesWithTokens(), "");

  ASSERT_EQ(script({"restart-portal", stack->folder.path()}).status, 0);
  EXPECT_EQ(helper({}, kStatus).out, kSignedIn);

  EXPECT_EQ(helper({}, R"({"operation":"disconnect"})").out, kSignedOut);
  EXPECT_EQ(helper({}, kStatus).out, kSignedOut);
  EXPECT_FALSE(fs::exists(stack->data() / "PellowGitHub/Keychain" /
                          "com.pemberhollo.pellow.github.v1+github-app.sealed"));
}

// Two helpers of the sandbox (the app and git) renew the same expiring token at once: they meet
// at the lock beside the item, so one refresh request is sent, not two.
TEST_F(PortalSandboxTest, TwoSandboxedHelpersRenewOnce) {
  routeRefresh(2);
  ASSERT_EQ(helper({}, save(kTokens[0], 30)).out, kSignedIn);
  std::vector<std::unique_ptr<testkit::ChildProcess>> helpers;
  for (int i = 0; i < 2; ++i) {
    helpers.push_back(std::make_unique<testkit::ChildProcess>(
        argv({"credential", "4242", "get"}),
        testkit::ProcessOptions{.environment = environment(), .input = kGitRequest}));
  }
  for (auto& child : helpers) {
    const testkit::ProcessResult result = child->finish(std::chrono::seconds(30));
    EXPECT_EQ(result.out, "username=x-access-token\npassword=" + kTokens[2] + "\n\n") << result.err;
  }
  EXPECT_EQ(refreshes(), 1);
}

// The login keyring locked: the portal refuses (GNOME Keyring would have to ask). Every
// operation answers the Keychain message within the budget, and no item is written.
TEST_F(PortalSandboxTest, ALockedKeyringGivesTheKeychainMessageAndWritesNothing) {
  ASSERT_EQ(script({"lock", stack->folder.path()}).status, 0);
  for (const auto& [arguments, input] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, save(kTokens[0], 3600)},
           {{}, kStatus},
           {{"credential", "4242", "get"}, kGitRequest}}) {
    const Clock::time_point started = Clock::now();
    const testkit::ProcessResult run = helper(arguments, input);
    EXPECT_LT(Clock::now() - started, kSecretServiceBudget + std::chrono::seconds(3)) << input;
    EXPECT_NE((run.out + run.err).find(kKeychainMessage), std::string::npos) << run.out << run.err;
  }
  EXPECT_FALSE(fs::exists(stack->data() / "PellowGitHub/Keychain"));
  EXPECT_EQ(filesWithTokens(), "");
  ASSERT_EQ(script({"unlock", stack->folder.path()}).status, 0);
}

// A portal that does not answer (stopped): the Keychain message once the budget is spent, and
// nothing written; the portal serves again once it runs.
TEST_F(PortalSandboxTest, ASilentPortalGivesTheKeychainMessageWithinTheBudget) {
  const std::string env = testkit::readFile(stack->folder / "env");
  const std::size_t at = env.find("PELLOW_TEST_PORTAL_PID=");
  ASSERT_NE(at, std::string::npos);
  const pid_t portal =
      std::stoi(env.substr(at + std::string_view("PELLOW_TEST_PORTAL_PID=").size()));
  // The app's secret exists first: the keyring makes it on the first request, and two first
  // requests at once (the stopped one and the next) can race in the keyring.
  ASSERT_EQ(helper({}, kStatus).out, kSignedOut);
  ASSERT_EQ(::kill(portal, SIGSTOP), 0);
  const Clock::time_point started = Clock::now();
  const testkit::ProcessResult run = helper({}, save(kTokens[0], 3600));
  const Clock::duration took = Clock::now() - started;
  ::kill(portal, SIGCONT);
  EXPECT_GE(took, kSecretServiceBudget - std::chrono::milliseconds(100));
  EXPECT_LT(took, kSecretServiceBudget + std::chrono::seconds(3));
  EXPECT_NE(run.out.find(kKeychainMessage), std::string::npos) << run.out << run.err;
  EXPECT_FALSE(fs::exists(stack->data() / "PellowGitHub/Keychain"));
  EXPECT_EQ(helper({}, save(kTokens[0], 3600)).out, kSignedIn);
}

class NoSecretBackendSandboxTest : public SandboxTest {
 protected:
  static void SetUpTestSuite() { startStack("no-secret-backend"); }
};

// A portal without any backend for secrets: no Secret portal exists, so the file store's rule
// applies (a private plain file beside the lock), and the trace says so.
TEST_F(NoSecretBackendSandboxTest, TheFileStoreRuleAppliesAndTheTraceSaysSo) {
  const testkit::ProcessResult run = helper({}, save(kTokens[0], 3600), {{"PELLOW_TRACE", "1"}});
  EXPECT_EQ(run.out, kSignedIn);
  EXPECT_NE(run.err.find("no Secret portal in this sandbox"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("(app com.pemberhollo.Pellow)"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(stack->data() / "PellowGitHub/Keychain" /
                         "com.pemberhollo.pellow.github.v1+github-app.item"));
  EXPECT_EQ(helper({}, kStatus).out, kSignedIn);
}

}  // namespace
}  // namespace pellow
