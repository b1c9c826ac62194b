// Descriptors of the installed GitHub library must not leak into programs that an embedding
// application starts: a program holding the credential lock would keep every later helper out
// ("Another Pellow window is updating GitHub sign-in") for as long as it runs, even after the
// application is gone. The application (consumer/renewing.cc, built against the installed SDK by
// sdk-check.sh) starts a program while the library renews against the fake GitHub.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/github/FakeGitHub.h"
#include "tests/github/HelperWithFakeGitHub.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

namespace pellow::testing {
namespace {

TEST(SdkDescriptors, ProgramStartedDuringARenewalInheritsNothingOfTheLibrary) {
  FakeGitHub github;
  FakeRoute refresh{.method = "POST", .path = "/login/oauth/access_token"};
  refresh.bodyFile = "token-expiring.json";
  refresh.delaySeconds = 2;  // the program is started while the answer is awaited
  github.route(refresh);
  testkit::TemporaryFolder home;
  EnvironmentChanges environment{{"HOME", home.path().string()},
                                 {"XDG_DATA_HOME", (home / "data").string()},
                                 {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                 {"XDG_RUNTIME_DIR", std::nullopt}};
  for (const auto& [name, value] : github.environment()) environment[name] = value;

  const testkit::ProcessResult run =
      testkit::run({PELLOW_SDK_RENEWING}, {.environment = environment}, std::chrono::seconds(60));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with("renewed ghu_16C7e42F292c6912E7710c838347Ae178B4a\n")) << run.out;
  // libcurl 7.88 makes the wake-up socket pair of its transfer loop with socketpair() and no
  // close-on-exec, out of reach of any option; everything the library opens itself, and every
  // connection, must stay out of the program.
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("inherited ")) {
      EXPECT_TRUE(line.ends_with(" local") && line.find("socket:") != std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace pellow::testing
