// git credential mode through real processes: the github-helper binary fed git's exact requests,
// concurrent helpers sharing one renewal, and the git program itself cloning and pushing over
// HTTPS with github-helper as its credential helper.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PellowGitHub/support/GitHubConfig.h"
#include "tests/github/HelperWithFakeGitHub.h"

namespace pellow::testing {
namespace {

namespace fs = std::filesystem;

const std::string kHost(config::webHost());
const std::string kRenewedToken = "ghu_16C7e42F292c6912E7710c838347Ae178B4a";
const std::string kSignInLine =
    "Pellow GitHub: Sign in to the GitHub account connected to this notes folder in Settings "
    "\u2192 Git sync. Your notes remain saved locally.\n";

std::string answerFor(const std::string& token) {
  return "username=x-access-token\npassword=" + token + "\n\n";
}

FakeRoute refreshRoute(double delaySeconds = 0) {
  FakeRoute route;
  route.method = "POST";
  route.path = "/login/oauth/access_token";
  route.bodyFile = "token-expiring.json";
  route.delaySeconds = delaySeconds;
  return route;
}

std::size_t refreshRequests(FakeGitHub& github) {
  std::size_t count = 0;
  for (const auto& request : github.requests()) {
    if (request.method == "POST" && request.path == "/login/oauth/access_token") ++count;
  }
  return count;
}

class CredentialModeEndToEnd : public ::testing::Test {
 protected:
  HelperWithFakeGitHub helper;

  HelperRun get(const std::string& input, const std::string& account = "42") {
    return runHelper({"credential", account, "get"}, input, helper.environment());
  }
};

TEST_F(CredentialModeEndToEnd, AnswersTheRequestsOfCurrentGit) {
  helper.signIn(42, "octocat", "ghu_stored");
  const std::string current =
      "capability[]=authtype\ncapability[]=state\nprotocol=https\nhost=" + kHost +
      "\npath=octo/notes.git\n";
  const std::string retry = current + "wwwauth[]=Basic realm=\"GitHub\"\nwwwauth[]=Bearer\n";
  for (const std::string& request : {current, retry}) {
    const HelperRun run = get(request);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, answerFor("ghu_stored")) << request;
    EXPECT_EQ(run.err, "");
  }
  const HelperRun twice = get(current + "host=" + kHost + "\n");
  EXPECT_EQ(twice.status, 0);
  EXPECT_EQ(twice.out, "");
  EXPECT_EQ(twice.err, "");
}

TEST_F(CredentialModeEndToEnd, SilentCasesTouchNeitherKeychainNorNetwork) {
  helper.signIn(42, "octocat", "ghu_stored");
  // A keychain folder open to others is refused: any read now fails loudly.
  const fs::path keychain = helper.home / "data/PellowGitHub/Keychain";
  ASSERT_EQ(::chmod(keychain.c_str(), 0755), 0);
  const std::string host = "\nhost=" + kHost;
  const std::string valid = "protocol=https" + host + "\npath=octo/notes\n";
  ASSERT_EQ(get(valid).status, 1) << "the broken keychain is read for a valid request";

  const std::string silent[] = {
      valid + std::string(16385 - valid.size(), '\n'),
      "protocol=https" + host + host + "\npath=octo/notes\n",
      "protocol=https\r" + host + "\r\npath=octo/notes\r\n",
      "protocol=https" + host + "\n",
      "protocol=https" + host + "\npath=octo/notes/more\n",
      "protocol=http" + host + "\npath=octo/notes\n",
  };
  for (const auto& request : silent) {
    const HelperRun run = get(request);
    EXPECT_EQ(run.status, 0) << request.substr(0, 80);
    EXPECT_EQ(run.out, "") << request.substr(0, 80);
    EXPECT_EQ(run.err, "") << request.substr(0, 80);
  }
  EXPECT_TRUE(helper.github.requests().empty());

  ASSERT_EQ(::chmod(keychain.c_str(), 0700), 0);
  std::string upper = kHost;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(get("protocol=https\nhost=" + upper + "\npath=octo/notes\n").out,
            answerFor("ghu_stored"));
}

TEST_F(CredentialModeEndToEnd, ConcurrentHelpersRenewOnce) {
  helper.signIn(42, "octocat", "ghu_old", 30.0);
  // Slow enough that the others are all waiting for the lock while the first one renews; every
  // further refresh would be answered too, and counted.
  helper.github.route(refreshRoute(0.5));
  constexpr int kHelpers = 20;
  std::vector<HelperRun> runs(kHelpers);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kHelpers; ++i) {
      threads.emplace_back([&, i] {
        runs[static_cast<std::size_t>(i)] =
            get("protocol=https\nhost=" + kHost + "\npath=octo/notes.git\n");
      });
    }
    for (auto& thread : threads) thread.join();
  }
  for (const auto& run : runs) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, answerFor(kRenewedToken)) << run.err;
  }
  EXPECT_EQ(refreshRequests(helper.github), 1u);
  // The renewed credential is the stored one: another helper answers it without renewing.
  EXPECT_EQ(get("protocol=https\nhost=" + kHost + "\npath=octo/notes\n").out,
            answerFor(kRenewedToken));
  EXPECT_EQ(refreshRequests(helper.github), 1u);
}

// A signal that reaches the helper while GitHub renews (Ctrl-C to git's group, a closed
// terminal, a logout) waits until the renewed credential is stored, then ends the helper as
// before. Were the helper to die in between, only the spent refresh token would be left: the
// later run finds the renewed credential without asking GitHub again (a second refresh would
// find no route and fail).
TEST_F(CredentialModeEndToEnd, SignalDuringRenewalStillStoresTheRenewedCredential) {
  const std::string request = "protocol=https\nhost=" + kHost + "\npath=octo/notes.git\n";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    helper.github.reset();
    helper.signIn(42, "octocat", "ghu_old", 30.0);
    helper.github.route(refreshRoute(1.0));
    testkit::ChildProcess renewing({PELLOW_HELPER_PATH, "credential", "42", "get"},
                                   {.environment = helper.environment(), .input = request});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (refreshRequests(helper.github) == 0 && std::chrono::steady_clock::now() < deadline &&
           !renewing.waitFor(std::chrono::milliseconds(20))) {
    }
    ASSERT_EQ(refreshRequests(helper.github), 1u) << "the refresh request never came";
    ASSERT_EQ(::kill(renewing.pid(), signal), 0);
    const HelperRun killed = renewing.finish(std::chrono::seconds(30));
    EXPECT_EQ(killed.status, 128 + signal) << killed.out << killed.err;

    helper.github.reset();
    EXPECT_EQ(get(request).out, answerFor(kRenewedToken));
    EXPECT_EQ(refreshRequests(helper.github), 0u);
  }
}

// The git smart-HTTP server of tests/git_server on 127.0.0.1:443, asking for Basic
// authentication with the token in `tokenFile`. It waits while another test program (or the
// demo) holds the port: the port itself is the turn.
class GitHTTPSServer {
 public:
  GitHTTPSServer(const fs::path& root, const fs::path& tokenFile, const fs::path& log)
      : server_({"python3", PELLOW_GIT_SERVER, "--root", root, "--token-file", tokenFile, "--log",
                 log, "--hosts", kHost},
                {.keepInputOpen = true}) {
    const nlohmann::json ready = nlohmann::json::parse(server_.readLine(std::chrono::minutes(5)));
    if (!ready.contains("ca")) throw std::runtime_error("git server: " + ready.dump());
    caPath_ = ready["ca"];
  }
  // End of input stops the server; it removes its CA and keys on the way out.
  ~GitHTTPSServer() { server_.finish(std::chrono::seconds(5)); }

  const std::string& caPath() const { return caPath_; }

 private:
  testkit::ChildProcess server_;
  std::string caPath_;
};

// Why 127.0.0.1:443 cannot be used here, or "" when it can (also while another test holds it):
// git sends the port along with the host when it is not the default, and the helper answers only
// for the plain web host.
std::string cannotBindHTTPSPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(443);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  return bound == 0 || error == EADDRINUSE ? "" : std::strerror(error);
}

class GitEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = cannotBindHTTPSPort(); !reason.empty()) {
      GTEST_SKIP() << "git end-to-end tests need 127.0.0.1:443 (" << reason
                   << "); run them as root";
    }
    const fs::path root = helper.home / "repos";
    const fs::path bare = root / "octo/notes.git";
    fs::create_directories(bare.parent_path());
    const fs::path seed = helper.home / "seed";
    ASSERT_EQ(gitIn({"init", "-q", "--bare", "-b", "main", bare.string()}).status, 0);
    ASSERT_EQ(gitIn({"init", "-q", "-b", "main", seed.string()}).status, 0);
    commit(seed, "first note");
    ASSERT_EQ(gitIn({"-C", seed.string(), "push", "-q", bare.string(), "main"}).status, 0);
    bare_ = bare;
    tokenFile_ = helper.home / "server-token";
    log_ = helper.home / "server.log";
    testkit::writeFile(tokenFile_, "ghu_good");
    server_ = std::make_unique<GitHTTPSServer>(root, tokenFile_, log_);
    work_ = helper.home / "work";
  }

  // git with the helper as its only credential helper and the web host led to the server.
  HelperRun gitIn(std::vector<std::string> arguments, const std::string& account = "42") {
    std::vector<std::string> all;
    if (server_) {
      all = {
          "-c", "credential.helper=",  // nothing from elsewhere
          "-c", "credential.helper=" + std::string(PELLOW_HELPER_PATH) + " credential " + account,
          "-c", "credential.useHttpPath=true",
          "-c", "http.curloptResolve=" + kHost + ":443:127.0.0.1",
          "-c", "http.sslCAInfo=" + server_->caPath()};
    }
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runHelper(all, "",
                     helper.environment({{"GIT_SSL_CAINFO", std::nullopt},
                                         {"GIT_CONFIG_NOSYSTEM", "1"},
                                         {"GIT_CONFIG_GLOBAL", "/dev/null"},
                                         {"GIT_TERMINAL_PROMPT", "0"},
                                         {"GIT_ASKPASS", std::nullopt},
                                         {"SSH_ASKPASS", std::nullopt},
                                         {"GIT_AUTHOR_NAME", "Pellow Test"},
                                         {"GIT_AUTHOR_EMAIL", "test@example.invalid"},
                                         {"GIT_COMMITTER_NAME", "Pellow Test"},
                                         {"GIT_COMMITTER_EMAIL", "test@example.invalid"}}),
                     gitProgram());
  }

  static std::string gitProgram() {
    for (const char* candidate : {"/usr/bin/git", "/usr/local/bin/git", "/bin/git"}) {
      if (::access(candidate, X_OK) == 0) return candidate;
    }
    return "git";
  }

  void commit(const fs::path& repository, const std::string& note) {
    testkit::writeFile(repository / "note.md", note + "\n");
    ASSERT_EQ(gitIn({"-C", repository.string(), "add", "note.md"}).status, 0);
    ASSERT_EQ(gitIn({"-C", repository.string(), "commit", "-q", "-m", note}).status, 0);
  }

  std::string remoteHead() {
    return gitIn({"--git-dir", bare_.string(), "log", "-1", "--format=%s", "main"}).out;
  }

  // The passwords of the requests the server let through.
  std::vector<std::string> acceptedPasswords() {
    std::vector<std::string> passwords;
    std::istringstream lines(testkit::readFile(log_));
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::json entry = nlohmann::json::parse(line);
      if (entry["status"] != 401) passwords.push_back(entry["password"]);
    }
    return passwords;
  }

  void cloneWithStoredCredential() {
    helper.signIn(42, "octo", "ghu_good");
    const HelperRun clone =
        gitIn({"clone", "-q", "https://" + kHost + "/octo/notes.git", work_.string()});
    ASSERT_EQ(clone.status, 0) << clone.err;
  }

  HelperWithFakeGitHub helper;
  std::unique_ptr<GitHTTPSServer> server_;
  fs::path bare_, tokenFile_, log_, work_;
};

TEST_F(GitEndToEnd, ClonesAndPushesWithTheStoredCredential) {
  cloneWithStoredCredential();
  commit(work_, "second note");
  const HelperRun push = gitIn({"-C", work_.string(), "push", "-q", "origin", "main"});
  ASSERT_EQ(push.status, 0) << push.err;
  EXPECT_EQ(remoteHead(), "second note\n");
  const auto passwords = acceptedPasswords();
  ASSERT_FALSE(passwords.empty());
  for (const auto& password : passwords) EXPECT_EQ(password, "ghu_good");
  EXPECT_TRUE(helper.github.requests().empty());
}

TEST_F(GitEndToEnd, RenewsAnExpiringCredentialBeforeThePush) {
  cloneWithStoredCredential();
  helper.signIn(42, "octo", "ghu_expiring", 30.0);
  helper.github.route(refreshRoute());
  testkit::writeFile(tokenFile_, kRenewedToken);  // GitHub now knows only the renewed token
  commit(work_, "renewed note");
  const HelperRun push = gitIn({"-C", work_.string(), "push", "-q", "origin", "main"});
  ASSERT_EQ(push.status, 0) << push.err;
  EXPECT_EQ(remoteHead(), "renewed note\n");
  EXPECT_EQ(acceptedPasswords().back(), kRenewedToken);
  EXPECT_EQ(refreshRequests(helper.github), 1u);
  // Stored: the next request is answered with it and renews nothing.
  EXPECT_EQ(
      runHelper({"credential", "42", "get"},
                "protocol=https\nhost=" + kHost + "\npath=octo/notes.git\n", helper.environment())
          .out,
      answerFor(kRenewedToken));
  EXPECT_EQ(refreshRequests(helper.github), 1u);
}

TEST_F(GitEndToEnd, CredentialOfAnotherAccountFailsThePush) {
  cloneWithStoredCredential();
  helper.signIn(7, "someone-else", "ghu_other");
  commit(work_, "unpushed note");
  const HelperRun push = gitIn({"-C", work_.string(), "push", "-q", "origin", "main"});
  EXPECT_NE(push.status, 0);
  EXPECT_NE(push.err.find(kSignInLine), std::string::npos) << push.err;
  EXPECT_EQ(remoteHead(), "first note\n");
}

}  // namespace
}  // namespace pellow::testing
