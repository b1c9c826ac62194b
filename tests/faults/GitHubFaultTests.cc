// Faults under github-helper, run as real processes: a disk that fails under the file keychain
// (through the failing_disk preload library), saves killed in mid-write, and a GitHub service
// that misbehaves while it answers a renewal. Every failure must be reported with its message,
// and the stored credential must come out of it as it went in, with no temporary file left
// behind; a killed save's credential must be gone after the next save or disconnect.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "PellowGitHub/GitHubAuthorization.h"
#include "PellowGitHub/PellowError.h"
#include "PellowGitHub/support/GitHubConfig.h"
#include "tests/github/HelperWithFakeGitHub.h"

namespace pellow::testing {
namespace {

namespace fs = std::filesystem;

const std::string kHost(config::webHost());
const std::string kRequest = "protocol=https\nhost=" + kHost + "\npath=octo/notes.git\n";
const std::string kRenewedToken = "ghu_16C7e42F292c6912E7710c838347Ae178B4a";

std::string credentialLine(std::string_view message) {
  return "Pellow GitHub: " + std::string(message) + "\n";
}

std::string answerFor(const std::string& token) {
  return "username=x-access-token\npassword=" + token + "\n\n";
}

std::string saveRequest(const std::string& token, const std::string& login) {
  return nlohmann::json{
      {"operation", "save"},
      {"credential", {{"accessToken", token}, {"accountID", 42}, {"login", login}}}}
      .dump();
}

// A save of a credential whose refresh token is `refreshToken`.
std::string saveWithRefreshToken(const std::string& refreshToken) {
  return nlohmann::json{{"operation", "save"},
                        {"credential",
                         {{"accessToken", "ghu_" + refreshToken.substr(4)},
                          {"accountID", 42},
                          {"login", "octocat"},
                          {"expiresAt", 900000000.0},
                          {"refreshToken", refreshToken},
                          {"refreshExpiresAt", 950000000.0}}}}
      .dump();
}

const std::string kSignedIn = R"({"ok":{"id":42,"login":"octocat","signedIn":true}})";

std::string errorAnswer(std::string_view message) {
  return nlohmann::json{{"error", message}}.dump();
}

class GitHubFaults : public ::testing::Test {
 protected:
  HelperWithFakeGitHub helper;
  fs::path keychain = helper.home / "data/PellowGitHub/Keychain";

  // The environment of a run on a disk where `ops` fail (or, as "slow:<op>", take 40 ms) on the
  // keychain's files.
  EnvironmentChanges failingDisk(const std::string& ops) const {
    return helper.environment({{"LD_PRELOAD", FAILING_DISK_PATH},
                               {"FAULT_DISK_PATTERN", keychain.string() + "/*"},
                               {"FAULT_DISK_OPS", ops},
                               {"FAULT_DISK_ERRNO", "28"},  // ENOSPC
                               {"FAULT_DISK_DELAY_MS", "40"},
                               {"ASAN_OPTIONS", preloadableSanitizerOptions()}});
  }
  // A sanitized helper must accept a library loaded ahead of its runtime.
  static std::string preloadableSanitizerOptions() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return (options != nullptr && *options != '\0' ? std::string(options) + ":" : "") +
           "verify_asan_link_order=0";
  }

  // Every file of the keychain folder with its bytes.
  std::map<std::string, std::string> keychainFiles() const {
    std::map<std::string, std::string> files;
    if (!fs::exists(keychain)) return files;
    for (const auto& entry : fs::directory_iterator(keychain)) {
      files[entry.path().filename().string()] = testkit::readFile(entry.path());
    }
    return files;
  }

  HelperRun status() const {
    return runHelper({}, R"({"operation":"status"})", helper.environment());
  }
  HelperRun get(const EnvironmentChanges& environment) const {
    return runHelper({"credential", "42", "get"}, kRequest, environment);
  }
};

TEST_F(GitHubFaults, FailingDiskUnderSaveKeepsTheStoredCredential) {
  struct Case {
    const char* ops;
    bool existing;  // replacing a stored item, or storing the first one
    bool saved;     // where hard links fail, the item is written again and renamed into place
  };
  // With "tmpfile" the disk makes no anonymous files: every step of the named way, too.
  const Case cases[] = {
      {"write", true, false},         {"fsync", true, false},
      {"rename", true, false},        {"create", true, false},
      {"link", true, true},           {"tmpfile,write", true, false},
      {"tmpfile,fsync", true, false}, {"tmpfile,rename", true, false},
      {"write", false, false},        {"fsync", false, false},
      {"create", false, false},       {"link", false, true},
      {"link,rename", false, false},  {"tmpfile,write", false, false},
      {"tmpfile,link", false, true},  {"tmpfile,link,rename", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ops) + (c.existing ? ", replacing" : ", first item"));
    fs::remove_all(keychain);
    if (c.existing) helper.signIn(42, "octocat", "ghu_old");
    const auto before = keychainFiles();
    const std::string statusBefore = status().out;

    const HelperRun attempt = runHelper({}, saveRequest("ghu_new", "octocat"), failingDisk(c.ops));
    EXPECT_EQ(attempt.status, 0);
    if (c.saved) {
      EXPECT_EQ(attempt.out, kSignedIn);
      EXPECT_EQ(get(helper.environment()).out, answerFor("ghu_new"));
      EXPECT_EQ(keychainFiles().size(), 1u) << "no temporary file";
      continue;
    }
    EXPECT_EQ(attempt.out, errorAnswer(kKeychainMessage));
    EXPECT_EQ(keychainFiles(), before) << "the old item, and no temporary file";
    EXPECT_EQ(status().out, statusBefore);

    // Nothing stays locked or half-written: the same save on a healthy disk goes through.
    const HelperRun retried =
        runHelper({}, saveRequest("ghu_new", "octocat"), helper.environment());
    EXPECT_EQ(retried.out, kSignedIn);
    EXPECT_EQ(get(helper.environment()).out, answerFor("ghu_new"));
    EXPECT_EQ(keychainFiles().size(), 1u);
  }
}

TEST_F(GitHubFaults, FailingDiskUnderRenewalKeepsTheOldCredential) {
  FakeRoute refresh{.method = "POST", .path = "/login/oauth/access_token"};
  refresh.bodyFile = "token-expiring.json";
  helper.github.route(refresh);
  for (const char* ops : {"write", "fsync", "rename", "create", "tmpfile,rename"}) {
    SCOPED_TRACE(ops);
    helper.signIn(42, "octocat", "ghu_expiring", 30.0);
    const auto before = keychainFiles();

    const HelperRun failed = get(failingDisk(ops));
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, credentialLine(kKeychainMessage));
    EXPECT_EQ(keychainFiles(), before);

    const HelperRun retried = get(helper.environment());
    EXPECT_EQ(retried.status, 0) << retried.err;
    EXPECT_EQ(retried.out, answerFor(kRenewedToken));
  }
}

// A save killed at a random moment leaves no copy of its credential once the next save or
// disconnect has run. The disk is slow where the item is written (fsync and rename take 40 ms),
// so that kills land in mid-write; with "tmpfile" it makes no anonymous files, and a killed save
// leaves a hidden temporary file holding the whole credential, refresh token included.
TEST_F(GitHubFaults, KilledSavesLeaveNoCredentialBehind) {
  struct Case {
    const char* name;
    const char* ops;
    bool disconnect;  // the next run: a disconnect, or else a save of another credential
  };
  const Case cases[] = {
      {"anonymous temporary files, then a save", "slow:fsync,slow:rename", false},
      {"anonymous temporary files, then a disconnect", "slow:fsync,slow:rename", true},
      {"named temporary files, then a save", "tmpfile,slow:fsync,slow:rename", false},
      {"named temporary files, then a disconnect", "tmpfile,slow:fsync,slow:rename", true},
  };
  constexpr int kKills = 12;
  std::mt19937 random{std::random_device{}()};
  std::uniform_real_distribution<double> share(0.0, 1.0);
  int leftovers = 0;  // temporary files that held a killed save's token before the next run
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(keychain);
    helper.signIn(42, "octocat", "ghu_stored", 3600.0);
    const EnvironmentChanges slowDisk = failingDisk(c.ops);
    // How long one save takes on this disk, so that the kills fall anywhere in it.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(runHelper({}, saveWithRefreshToken("ghr_measured"), slowDisk).out, kSignedIn);
    const auto saveTime = std::chrono::steady_clock::now() - started;

    std::vector<std::string> killed;
    for (int kill = 0; kill < kKills; ++kill) {
      killed.push_back("ghr_killed" + std::to_string(kill));
      testkit::ChildProcess save(
          {PELLOW_HELPER_PATH},
          {.environment = slowDisk, .input = saveWithRefreshToken(killed.back())});
      if (kill + 1 < kKills) {
        const auto delay =
            std::chrono::duration_cast<std::chrono::milliseconds>(saveTime * share(random));
        if (!save.waitFor(delay)) ::kill(save.pid(), SIGKILL);
      } else {
        // The last save dies while its temporary file has a name, so that the next run has
        // something to remove however the random moments above fell on a loaded machine.
        const auto named = [&] {
          for (const auto& [name, bytes] : keychainFiles()) {
            if (name.front() == '.' && bytes.find(killed.back()) != std::string::npos) return true;
          }
          return false;
        };
        bool ended = false;
        while (!named() && !(ended = save.waitFor(std::chrono::milliseconds(1)).has_value())) {
        }
        if (!ended) ::kill(save.pid(), SIGKILL);
      }
      ASSERT_TRUE(save.waitFor(std::chrono::seconds(10)));
    }
    for (const auto& [name, bytes] : keychainFiles()) {
      for (const std::string& token : killed) {
        if (name.front() == '.' && bytes.find(token) != std::string::npos) ++leftovers;
      }
    }

    const HelperRun next = c.disconnect ? helper.json(R"({"operation":"disconnect"})")
                                        : helper.json(saveWithRefreshToken("ghr_next"));
    EXPECT_EQ(next.out, c.disconnect ? R"({"ok":{"signedIn":false}})" : kSignedIn);
    for (const auto& entry : fs::recursive_directory_iterator(helper.home.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string bytes = testkit::readFile(entry.path());
      for (const std::string& token : killed) {
        // "killed<n>": the refresh token and the access token of that save.
        EXPECT_EQ(bytes.find(token.substr(4)), std::string::npos)
            << entry.path() << " holds " << token;
      }
    }
  }
  // Without leftovers for the next run to remove, the cases above would prove little.
  EXPECT_GT(leftovers, 0);
}

// A killed writer's leftover that cannot be removed must not keep the user signed in:
// "disconnect" still deletes the item and answers signed out; the leftover stays for the trace.
TEST_F(GitHubFaults, DisconnectRemovesTheItemWhenALeftoverCannotBeRemoved) {
  helper.signIn(42, "octocat", "ghu_stored");
  const fs::path leftover = keychain / ".0123456789abcdef.tmp";
  testkit::writeFile(leftover, saveRequest("ghu_killed", "octocat"), 0600);
  EnvironmentChanges environment = failingDisk("unlink");
  environment["FAULT_DISK_PATTERN"] = leftover.string();
  EXPECT_EQ(runHelper({}, R"({"operation":"disconnect"})", environment).out,
            R"({"ok":{"signedIn":false}})");
  EXPECT_EQ(status().out, R"({"ok":{"signedIn":false}})");
  EXPECT_TRUE(fs::exists(leftover)) << "the disk refused the removal; nothing else removed it";
  EXPECT_EQ(keychainFiles().size(), 1u);
}

TEST_F(GitHubFaults, BrokenAnswersToARenewalKeepTheOldCredential) {
  struct Case {
    const char* name;
    FakeRoute route;
    std::string_view message;
  };
  FakeRoute dropped{.method = "POST", .path = "/login/oauth/access_token"};
  dropped.bodyFile = "token-expiring.json";
  dropped.dropAfter = 40;
  FakeRoute oversized{.method = "POST", .path = "/login/oauth/access_token"};
  oversized.bodySize = 4 * 1024 * 1024 + 1;
  FakeRoute redirected{.method = "POST", .path = "/login/oauth/access_token", .status = 307};
  redirected.headers = {{"Location", std::string(config::webBaseURL()) + "/elsewhere"}};
  const Case cases[] = {
      {"connection dropped mid-body", dropped, kUnreachableMessage},
      {"4 MiB + 1 byte", oversized, kInvalidResponseMessage},
      {"redirect", redirected, authorization_messages::kStatusFailed},
  };
  FakeRoute elsewhere{.method = "POST", .path = "/elsewhere"};
  elsewhere.bodyFile = "token-expiring.json";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    helper.github.reset();
    helper.github.route(c.route);
    helper.github.route(elsewhere);
    helper.signIn(42, "octocat", "ghu_expiring", 30.0);
    const auto before = keychainFiles();

    const HelperRun failed = get(helper.environment());
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, credentialLine(c.message));
    EXPECT_EQ(keychainFiles(), before);
    const auto received = helper.github.requests();
    ASSERT_EQ(received.size(), 1u) << "a redirect is never followed";
    EXPECT_EQ(received[0].path, "/login/oauth/access_token");
  }
}

}  // namespace
}  // namespace pellow::testing
