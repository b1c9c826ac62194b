// github-helper against each Secret Service provider as people run it, each in a private session
// bus of its own (keyring-session.sh): GNOME Keyring, and KeePassXC 2.7 on Xvfb with its
// settings varied. One table per provider and situation; every row is one run of the helper.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "PellowGitHub/Clock.h"
#include "PellowGitHub/GitHubKeychain.h"
#include "PellowGitHub/PellowError.h"
#include "PellowGitHub/secret/SecretServiceKeychainBackend.h"
#include "PellowGitHub/support/GitHubConfig.h"
#include "tests/github/FakeGitHub.h"
#include "tests/github/HelperWithFakeGitHub.h"
#include "tests/support/keyring/KeyringSession.h"
#include "tests/support/keyring/ProviderRequests.h"

namespace pellow {
namespace {

namespace fs = std::filesystem;
using testing::kDisconnect;
using testing::kGitGet;
using testing::kGitRequest;
using testing::kKeychainError;
using testing::kSignedIn;
using testing::kSignedOut;
using testing::kStatus;
using testing::save;
using Clock = std::chrono::steady_clock;
using testing::KeyringOptions;
using testing::KeyringProvider;
using testing::KeyringSession;

// One run of the helper: JSON mode without arguments, else git credential mode; `answer` is the
// whole JSON answer, or for git the password line expected on standard output ("" = the run
// must fail with the Keychain line on standard error).
struct Row {
  const char* name;
  std::vector<std::string> arguments;
  std::string input;
  std::string answer;
  int itemsAfter;  // items in the keyring afterwards; -1: not counted (the store is locked)
};

struct ProviderCase {
  const char* name;
  KeyringOptions options;
};
void PrintTo(const ProviderCase& c, std::ostream* out) { *out << c.name; }

class KeyringProviderTest : public ::testing::TestWithParam<ProviderCase> {
 protected:
  void SetUp() override {
    if (!KeyringSession::available(GetParam().options.provider)) {
      GTEST_SKIP() << "needs the programs of " << testing::nameOf(GetParam().options.provider)
                   << " (scripts/install-deps.sh)";
    }
  }

  // Runs the rows in order against `session`, each within `limit`.
  void runRows(KeyringSession& session, const std::vector<Row>& rows,
               std::chrono::seconds limit = std::chrono::seconds(6)) {
    testing::EnvironmentChanges env = session.helperEnvironment();
    env["XDG_DATA_HOME"] = (data_ / "data").string();
    env["HOME"] = (data_ / "home").string();
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      const Clock::time_point started = Clock::now();
      const testing::HelperRun run = testing::runHelper(row.arguments, row.input, env);
      EXPECT_LT(Clock::now() - started, limit);
      if (row.arguments.empty()) {
        EXPECT_EQ(run.out, row.answer) << run.err;
      } else if (row.answer.empty()) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Pellow GitHub: " + std::string(kKeychainMessage) + "\n");
      } else {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("\npassword=" + row.answer + "\n"), std::string::npos) << run.out;
      }
      if (row.itemsAfter >= 0) {
        EXPECT_EQ(session.itemCount(), row.itemsAfter);
      }
    }
    // Whatever the keyring answered, nothing was written beside it.
    EXPECT_FALSE(fs::exists(data_ / "data/PellowGitHub/Keychain")) << "a silent file store";
  }

  testkit::TemporaryFolder data_;
};

TEST_P(KeyringProviderTest, SignInReplaceAndDisconnect) {
  KeyringSession session(GetParam().options);
  ASSERT_TRUE(session.started());
  runRows(session, {
                       {"status, nothing stored", {}, kStatus, kSignedOut, 0},
                       {"save", {}, save("ghu_first"), kSignedIn, 1},
                       {"status", {}, kStatus, kSignedIn, 1},
                       {"git get", kGitGet, kGitRequest, "ghu_first", 1},
                       {"replace: one item, not two", {}, save("ghu_second"), kSignedIn, 1},
                       {"git get, replaced", kGitGet, kGitRequest, "ghu_second", 1},
                       {"disconnect", {}, kDisconnect, kSignedOut, 0},
                       {"status after disconnect", {}, kStatus, kSignedOut, 0},
                       {"disconnect again", {}, kDisconnect, kSignedOut, 0},
                   });
}

// The locked cases also run with KeePassXC's "unlock before search" off: that setting decides
// what a search of a locked database does.
class LockedKeyringTest : public KeyringProviderTest {};

// A locked store is asked nothing that could unlock it or show a window: every operation gives
// the Keychain message at once, disconnect keeps the item, and after unlocking the user is
// signed in as before.
TEST_P(LockedKeyringTest, LockedStoreKeepsEverythingAndShowsNothing) {
  KeyringSession session(GetParam().options);
  ASSERT_TRUE(session.started());
  runRows(session, {{"save", {}, save("ghu_kept"), kSignedIn, 1}});
  session.lock();
  const auto windows = session.windows();
  runRows(session, {
                       {"status", {}, kStatus, kKeychainError, -1},
                       {"git get", kGitGet, kGitRequest, "", -1},
                       {"save", {}, save("ghu_new"), kKeychainError, -1},
                       {"disconnect", {}, kDisconnect, kKeychainError, -1},
                   });
  EXPECT_EQ(KeyringSession::newWindows(windows, session.windows()), "")
      << "windows appeared while the store was locked";
  session.unlock();
  runRows(session, {
                       {"status after unlocking", {}, kStatus, kSignedIn, 1},
                       {"git get after unlocking", kGitGet, kGitRequest, "ghu_kept", 1},
                   });
}

// A bus that stops answering (SIGSTOP) is still the user's bus: the Keychain message within the
// budget, never "signed out", never a write to the file store; the old sign-in is there after.
TEST_P(KeyringProviderTest, StoppedBusGivesTheKeychainMessage) {
  KeyringSession session(GetParam().options);
  ASSERT_TRUE(session.started());
  runRows(session, {{"save", {}, save("ghu_kept"), kSignedIn, 1}});
  session.pauseBus(true);
  runRows(session,
          {
              {"status", {}, kStatus, kKeychainError, -1},
              {"save", {}, save("ghu_lost"), kKeychainError, -1},
          },
          std::chrono::seconds(10));
  session.pauseBus(false);
  runRows(session, {{"git get", kGitGet, kGitRequest, "ghu_kept", 1}});
}

const KeyringOptions kKeePassXC{.provider = KeyringProvider::keepassxc};

// GNOME Keyring with a display, where its unlock prompt would show and wait.
const ProviderCase kGnomeKeyringCase{"GnomeKeyring", {.display = true}};
const ProviderCase kKeePassXCCase{"KeePassXC", kKeePassXC};

INSTANTIATE_TEST_SUITE_P(Providers, KeyringProviderTest,
                         ::testing::Values(kGnomeKeyringCase, kKeePassXCCase),
                         [](const ::testing::TestParamInfo<ProviderCase>& param) {
                           return std::string(param.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Providers, LockedKeyringTest,
                         ::testing::Values(kGnomeKeyringCase, kKeePassXCCase,
                                           ProviderCase{"KeePassXCWithoutUnlockBeforeSearch",
                                                        {.provider = KeyringProvider::keepassxc,
                                                         .keepassxc = "UnlockBeforeSearch=false"}}),
                         [](const ::testing::TestParamInfo<ProviderCase>& param) {
                           return std::string(param.param.name);
                         });

// KeePassXC asks the user before a client that it does not know reads an item. The helper never
// asks it to show that question: the helper that stored the item may use it, every later run
// gets the Keychain message at once, nothing is shown, and nothing is changed or deleted.
TEST(KeePassXCProviderTest, ClientConfirmationRefusesWithoutAWindow) {
  if (!KeyringSession::available(KeyringProvider::keepassxc)) {
    GTEST_SKIP() << "needs keepassxc, Xvfb and xdotool (scripts/install-deps.sh)";
  }
  KeyringSession session(
      {.provider = KeyringProvider::keepassxc, .keepassxc = "ConfirmAccessItem=true"});
  ASSERT_TRUE(session.started());
  testkit::TemporaryFolder data;
  testing::EnvironmentChanges env = session.helperEnvironment();
  env["XDG_DATA_HOME"] = (data / "data").string();
  const auto windows = session.windows();
  EXPECT_EQ(testing::runHelper({}, save("ghu_kept"), env).out, kSignedIn);
  for (const auto& [arguments, input] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, kStatus}, {{}, save("ghu_new")}, {kGitGet, kGitRequest}}) {
    const Clock::time_point started = Clock::now();
    const testing::HelperRun run = testing::runHelper(arguments, input, env);
    EXPECT_LT(Clock::now() - started, kSecretServiceBudget + std::chrono::seconds(2)) << input;
    EXPECT_NE((run.out + run.err).find(kKeychainMessage), std::string::npos) << input;
  }
  EXPECT_EQ(KeyringSession::newWindows(windows, session.windows()), "");
  EXPECT_EQ(session.itemCount(), 1);
  EXPECT_FALSE(fs::exists(data / "data/PellowGitHub/Keychain"));
}

// A keyring session and the fake GitHub, with a stored credential that expires in 30 s.
class KeyringLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KeyringSession::available()) {
      GTEST_SKIP() << "needs dbus-daemon, gnome-keyring and secret-tool (scripts/install-deps.sh)";
    }
    session.emplace();
    ASSERT_TRUE(session->started());
  }

  // Refresh requests are answered with a renewed token after `delaySeconds`.
  void routeRefresh(double delaySeconds) {
    testing::FakeRoute refresh{.method = "POST", .path = "/login/oauth/access_token"};
    refresh.bodyFile = "token-expiring.json";
    refresh.delaySeconds = delaySeconds;
    github.route(refresh);
  }
  // A helper's environment: the session's, the fake service's, and the given folders.
  testing::EnvironmentChanges environment(const fs::path& home) const {
    testing::EnvironmentChanges env = session->helperEnvironment();
    env["HOME"] = home.string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    for (const auto& [variable, value] : github.environment()) env[variable] = value;
    return env;
  }
  static std::string expiringSave() {
    const double now = systemClock().now().sinceReferenceDate;
    return R"({"operation":"save","credential":{"accessToken":"ghu_old","accountID":4242,)"
           R"("login":"octocat","clientID":"Iv1.stored","refreshToken":"ghr_stored","expiresAt":)" +
           std::to_string(now + 30) + R"(,"refreshExpiresAt":)" + std::to_string(now + 1e6) + "}}";
  }

  std::optional<KeyringSession> session;
  testing::FakeGitHub github;
};

// One keyring, one lock: helpers whose environments differ, as a sandboxed application, git in
// a terminal, a job under cron and a shell under su, renew the same expiring token at the same
// moment. Their data folders differ, and their XDG_RUNTIME_DIR is the session's, another private
// folder, unset or relative. Each must wait for the first and use the token it stored: one
// refresh request, not several (a later one would spend a refresh token that GitHub no longer
// honours).
TEST_F(KeyringLockTest, HelpersWithDifferentEnvironmentsRenewOnce) {
  routeRefresh(2);
  testkit::TemporaryFolder homes;
  fs::create_directory(homes / "run");
  const std::map<std::string, std::optional<std::string>> runtimeFolders{
      {"app", session->runtimeFolder().string()},
      {"terminal", (homes / "run").string()},
      {"cron", std::nullopt},
      {"su", "run"}};
  const auto environmentOf = [&](const std::string& name) {
    testing::EnvironmentChanges env = environment(homes / name);
    env["XDG_RUNTIME_DIR"] = runtimeFolders.at(name);
    return env;
  };
  ASSERT_EQ(testing::runHelper({}, expiringSave(), environmentOf("app")).out, kSignedIn);

  std::vector<std::unique_ptr<testkit::ChildProcess>> helpers;
  for (const auto& entry : runtimeFolders) {
    helpers.push_back(std::make_unique<testkit::ChildProcess>(
        std::vector<std::string>{PELLOW_HELPER_PATH, "credential", "4242", "get"},
        testkit::ProcessOptions{.environment = environmentOf(entry.first), .input = kGitRequest}));
  }
  // Each gets its request now (a child's input is written while this process waits for it).
  for (auto& helper : helpers) helper->waitFor(std::chrono::milliseconds(50));
  for (auto& helper : helpers) {
    const testkit::ProcessResult result = helper->finish(std::chrono::seconds(30));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("password=ghu_16C7e42F292c6912E7710c838347Ae178B4a\n"),
              std::string::npos)
        << result.out;
  }
  int refreshes = 0;
  for (const testing::FakeRequest& request : github.requests()) {
    if (request.method == "POST" && request.path == "/login/oauth/access_token") ++refreshes;
  }
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(session->itemCount(), 1);
}

// A Ctrl-C while the keyring's helper renews: the helper has the keyring module's threads by
// then, and none of them may take the signal before the renewed credential is stored.
TEST_F(KeyringLockTest, SignalDuringRenewalKeepsTheSignIn) {
  routeRefresh(1);
  testkit::TemporaryFolder home;
  const testing::EnvironmentChanges env = environment(home.path());
  ASSERT_EQ(testing::runHelper({}, expiringSave(), env).out, kSignedIn);

  testkit::ChildProcess renewing({PELLOW_HELPER_PATH, "credential", "4242", "get"},
                                 {.environment = env, .input = kGitRequest});
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (github.requests().empty() && Clock::now() < deadline &&
         !renewing.waitFor(std::chrono::milliseconds(20))) {
  }
  ASSERT_EQ(github.requests().size(), 1u) << "the refresh request never came";
  ASSERT_EQ(::kill(renewing.pid(), SIGINT), 0);
  EXPECT_EQ(renewing.finish(std::chrono::seconds(30)).status, 128 + SIGINT);

  github.reset();  // a second refresh would find no route
  const testing::HelperRun after = testing::runHelper(kGitGet, kGitRequest, env);
  EXPECT_NE(after.out.find("password=ghu_16C7e42F292c6912E7710c838347Ae178B4a\n"),
            std::string::npos)
      << after.out << after.err;
  EXPECT_TRUE(github.requests().empty());
}

}  // namespace
}  // namespace pellow
