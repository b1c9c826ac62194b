// Faults under github-helper, run as real processes: a disk that fails under the file keychain
// (through the failing_disk preload library) and a GitHub service that misbehaves while it
// answers a renewal. Every failure must be reported with its message, and the stored
// credential must come out of it as it went in, with no temporary file left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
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

std::string errorAnswer(std::string_view message) {
  return nlohmann::json{{"error", message}}.dump();
}

class GitHubFaults : public ::testing::Test {
 protected:
  HelperWithFakeGitHub helper;
  fs::path keychain = helper.home / "data/PellowGitHub/Keychain";

  // The environment of a run on a disk where `ops` fail on the keychain's files.
  EnvironmentChanges failingDisk(const std::string& ops) const {
    return helper.environment({{"LD_PRELOAD", FAILING_DISK_PATH},
                               {"FAULT_DISK_PATTERN", keychain.string() + "/*"},
                               {"FAULT_DISK_OPS", ops},
                               {"FAULT_DISK_ERRNO", "28"},  // ENOSPC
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
  const std::string signedIn = R"({"ok":{"id":42,"login":"octocat","signedIn":true}})";
  struct Case {
    const char* ops;
    bool existing;  // replacing a stored item, or storing the first one
    bool saved;     // a first item falls back to rename where hard links fail
  };
  const Case cases[] = {
      {"write", true, false},        {"fsync", true, false},  {"rename", true, false},
      {"write", false, false},       {"fsync", false, false}, {"link", false, true},
      {"link,rename", false, false},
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
      EXPECT_EQ(attempt.out, signedIn);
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
    EXPECT_EQ(retried.out, signedIn);
    EXPECT_EQ(get(helper.environment()).out, answerFor("ghu_new"));
    EXPECT_EQ(keychainFiles().size(), 1u);
  }
}

TEST_F(GitHubFaults, FailingDiskUnderRenewalKeepsTheOldCredential) {
  FakeRoute refresh{.method = "POST", .path = "/login/oauth/access_token"};
  refresh.bodyFile = "token-expiring.json";
  helper.github.route(refresh);
  for (const char* ops : {"write", "fsync", "rename"}) {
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
