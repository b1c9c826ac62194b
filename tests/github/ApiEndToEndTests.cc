// The repository check and the listings through the real github-helper binary and the fake
// GitHub service: exact answer bytes, GitHub's statuses, locales and token renewal.
#include <gtest/gtest.h>

#include <string>

#include "PellowGitHub/support/GitHubConfig.h"
#include "tests/github/GitHubTestSupport.h"
#include "tests/github/HelperWithFakeGitHub.h"

namespace pellow::testing {
namespace {

const std::string kWeb(config::webBaseURL());

// JSON answer text escapes every "/".
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

// A route of the fake service (designated initialisers would have to name every member).
FakeRoute route(std::string method, std::string path, long status = 200, std::string body = "",
                FakeHeaders headers = {}) {
  FakeRoute r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

FakeRoute withFile(FakeRoute r, std::string file) {
  r.bodyFile = std::move(file);
  return r;
}

nlohmann::json documentedRepository() { return nlohmann::json::parse(fixture("repo.json")); }

nlohmann::json writableRepository() {
  nlohmann::json repo = documentedRepository();
  repo["permissions"]["push"] = true;
  return repo;
}

std::string errorAnswer(const std::string& message) {
  return nlohmann::json{{"error", message}}.dump(-1, ' ', false);
}

class APIEndToEnd : public ::testing::Test {
 protected:
  HelperWithFakeGitHub helper;

  void SetUp() override { helper.signIn(42, "octocat", "ghu_stored"); }

  HelperRun check(const std::string& reference, const EnvironmentChanges& extra = {}) {
    return helper.json(
        nlohmann::json{{"operation", "repository"}, {"repository", reference}}.dump(), extra);
  }

  // The GitHub API requests the service received (the web origin's are left out).
  std::vector<FakeRequest> apiRequests() {
    std::vector<FakeRequest> api;
    for (auto& request : helper.github.requests()) {
      if (request.host == config::apiHost()) api.push_back(std::move(request));
    }
    return api;
  }
};

TEST_F(APIEndToEnd, ValidRepositoryAnswersAllSixKeys) {
  helper.github.route(route("GET", "/repos/octocat/hello-world", 200, writableRepository().dump()));
  const HelperRun run = check("octocat/hello-world");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, R"({"ok":{"account":{"id":42,"login":"octocat","signedIn":true},)"
                     R"("defaultBranch":"master","id":1296269,"private":false,"remote":")" +
                         escaped(kWeb + "/octocat/Hello-World.git") +
                         R"(","slug":"octocat\/Hello-World"}})");
  const auto requests = apiRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/repos/octocat/hello-world");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer ghu_stored");
  EXPECT_EQ(requests[0].header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(requests[0].header("X-GitHub-Api-Version"), "2026-03-10");
  EXPECT_EQ(requests[0].header("User-Agent"), "Pellow-macOS");
}

TEST_F(APIEndToEnd, ServiceKnowsRepositoriesAndInstallationsUnscripted) {
  EXPECT_EQ(check(kWeb + "/Pemberhollo/Notes.git").out,
            R"({"ok":{"account":{"id":42,"login":"octocat","signedIn":true},)"
            R"("defaultBranch":"master","id":1296269,"private":false,"remote":")" +
                escaped(kWeb + "/Pemberhollo/Notes.git") + R"(","slug":"Pemberhollo\/Notes"}})");
  EXPECT_EQ(helper.json(R"({"operation":"installations"})").out,
            R"({"ok":{"hasMore":false,"items":[{"id":1,"login":"octocat"},)"
            R"({"id":3,"login":"octocat"}]}})");
  EXPECT_EQ(helper.json(R"({"operation":"installations","page":2})").out,
            R"({"ok":{"hasMore":false,"items":[]}})");
  EXPECT_EQ(helper.json(R"({"operation":"repositories","installation":3})").out,
            R"({"ok":{"hasMore":false,"items":[{"defaultBranch":"master","private":false,)"
            R"("slug":"octocat\/Hello-World"}]}})");
  EXPECT_EQ(helper.json(R"({"operation":"repositories","installation":2})").out,
            escaped(errorAnswer(
                "Pellow cannot access this repository. Allow Pellow Notes Sync to access it on "
                "GitHub, then refresh. Organization repositories may need administrator "
                "approval.")));
}

TEST_F(APIEndToEnd, RepositoryCheckOutcomes) {
  const std::string invalid = "Enter owner/repository or its " + kWeb + "/owner/repository URL.";
  nlohmann::json archived = writableRepository();
  archived["archived"] = true;
  nlohmann::json readOnly = writableRepository();
  readOnly.erase("permissions");
  nlohmann::json renamed = writableRepository();
  renamed["full_name"] = "octocat/Spoon-Knife";
  const FakeHeaders rateLimited{{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1"}};
  const struct {
    const char* what;
    long status;
    std::string body;
    FakeHeaders headers;
    std::string message;
  } cases[] = {
      {"archived with push",
       200,
       archived.dump(),
       {},
       "This repository is archived or disabled. Choose a writable notes repository."},
      {"no permissions",
       200,
       readOnly.dump(),
       {},
       "This account has read-only access. Choose a writable repository and allow Pellow "
       "Contents read and write access on GitHub."},
      {"another repository", 200, renamed.dump(), {}, invalid},
      {"array", 200, "[]", {}, "GitHub returned an invalid response."},
      {"not JSON",
       200,
       "<html>",
       {},
       "GitHub could not complete this request. Try again in Git sync settings."},
      {"404",
       404,
       R"({"message":"Not Found"})",
       {},
       "Pellow cannot access this repository. Allow Pellow Notes Sync to access it on GitHub, "
       "then refresh. Organization repositories may need administrator approval."},
      {"301",
       301,
       R"({"message":"Moved Permanently"})",
       {{"Location", "https://x/y"}},
       "This GitHub repository moved. Update its owner/name in Settings."},
      {"401 with rate-limit headers", 401, R"({"message":"Bad credentials"})", rateLimited,
       "GitHub sign-in expired or was revoked. Sign in again in Git sync settings."},
      {"500", 500, "", {}, "GitHub could not check the repository. Try again shortly."},
  };
  for (const auto& c : cases) {
    helper.github.reset();
    helper.github.route(route("GET", "/repos/octocat/Hello-World", c.status, c.body, c.headers));
    const HelperRun run =
        check(" https://" + std::string(config::webHost()) + "/octocat/Hello-World.git/\n");
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.out, escaped(errorAnswer(c.message))) << c.what;
    EXPECT_EQ(apiRequests().size(), 1u) << c.what;
  }

  // A malformed reference never reaches GitHub.
  helper.github.reset();
  EXPECT_EQ(check(kWeb + "/octocat/Hello-World?tab=code").out, escaped(errorAnswer(invalid)));
  EXPECT_EQ(helper.json(R"({"operation":"repository"})").out, escaped(errorAnswer(invalid)));
  EXPECT_TRUE(helper.github.requests().empty());
}

TEST_F(APIEndToEnd, RateLimitMessageInTheUsersLocaleAndZone) {
  // 2023-11-14T22:13:20Z
  helper.github.route(
      withFile(route("GET", "/repos/octocat/Hello-World", 403, "",
                     {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1700000000"}}),
               "rate-limit-primary-403.json"));
  const struct {
    const char* locale;
    const char* zone;
    const char* time;
  } cases[] = {
      {"en_US.UTF-8", "America/New_York", "5:13\u202FPM"},
      {"de_DE.UTF-8", "Europe/Berlin", "23:13"},
      {"ja_JP.UTF-8", "Asia/Tokyo", "7:13"},
  };
  for (const auto& c : cases) {
    const HelperRun run =
        check("octocat/Hello-World", {{"LC_ALL", c.locale}, {"LANG", c.locale}, {"TZ", c.zone}});
    EXPECT_EQ(run.out, errorAnswer(std::string("GitHub\u2019s request limit was reached. Try "
                                               "again after ") +
                                   c.time + ". Your notes are saved locally."))
        << c.locale;
  }

  helper.github.reset();
  helper.github.route(route("GET", "/repos/octocat/Hello-World", 429, "", {{"Retry-After", "60"}}));
  EXPECT_EQ(check("octocat/Hello-World").out,
            errorAnswer("GitHub\u2019s request limit was reached. Wait a few minutes and try "
                        "again. Your notes are saved locally."));
}

TEST_F(APIEndToEnd, ListingsAgainstGitHubsDocumentedPages) {
  helper.github.route(withFile(route("GET", "/user/installations"), "installations.json"));
  helper.github.route(withFile(route("GET", "/user/installations/1/repositories"),
                               "installation-repositories.json"));
  EXPECT_EQ(helper.json(R"({"operation":"installations"})").out,
            R"({"ok":{"hasMore":false,"items":[{"id":1,"login":"octocat"},)"
            R"({"id":3,"login":"octocat"}]}})");
  EXPECT_EQ(helper.json(R"({"operation":"repositories","installation":1,"page":-3})").out,
            R"({"ok":{"hasMore":false,"items":[{"defaultBranch":"master","private":false,)"
            R"("slug":"octocat\/Hello-World"}]}})");
  for (const char* page : {"0", "-3", "\"2\"", "1.5"}) {
    helper.json(std::string(R"({"operation":"installations","page":)") + page + "}");
  }
  helper.json(R"({"operation":"installations","page":7})");
  std::vector<std::string> paths;
  for (const auto& request : apiRequests()) paths.push_back(request.path);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/user/installations?per_page=100&page=1",
                       "/user/installations/1/repositories?per_page=100&page=1",
                       "/user/installations?per_page=100&page=1",
                       "/user/installations?per_page=100&page=1",
                       "/user/installations?per_page=100&page=1",
                       "/user/installations?per_page=100&page=1",
                       "/user/installations?per_page=100&page=7",
                   }));
}

TEST_F(APIEndToEnd, ExpiringCredentialIsRenewedOnceBeforeTheFirstRequest) {
  helper.signIn(42, "octocat", "ghu_old", 30.0);
  FakeRoute refresh = withFile(route("POST", "/login/oauth/access_token"), "token-expiring.json");
  refresh.times = 1;
  helper.github.route(refresh);
  helper.github.route(route("GET", "/repos/octocat/Hello-World", 200, writableRepository().dump()));
  helper.github.route(route("GET", "/user/installations", 200, R"({"installations":[]})"));
  EXPECT_NE(check("octocat/Hello-World").out.find("\"ok\""), std::string::npos);
  EXPECT_EQ(helper.json(R"({"operation":"installations"})").out,
            R"({"ok":{"hasMore":false,"items":[]}})");
  const auto requests = helper.github.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].host, config::webHost());
  EXPECT_NE(requests[0].body.find("refresh_token=ghr_stored"), std::string::npos);
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(requests[i].header("Authorization"),
              "Bearer ghu_16C7e42F292c6912E7710c838347Ae178B4a");
  }
}

}  // namespace
}  // namespace pellow::testing
