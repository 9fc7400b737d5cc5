#include "install/home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct HomeCase {
  const char* name;
  const char* home;
  const char* path;
};

class HomeFromEnvironment : public testing::TestWithParam<HomeCase> {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("HOME");
    saved_ = saved != nullptr ? saved : "";
  }
  void TearDown() override { ::setenv("HOME", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST_P(HomeFromEnvironment, IsWrittenOnceWithoutEmptyParts) {
  ::setenv("HOME", GetParam().home, 1);
  EXPECT_EQ(home_dir().string(), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HomeFromEnvironment,
    testing::Values(HomeCase{"plain", "/home/kiosk", "/home/kiosk"},
                    HomeCase{"trailing_slash", "/home/kiosk/", "/home/kiosk"},
                    HomeCase{"trailing_slashes", "/home/kiosk///", "/home/kiosk"},
                    HomeCase{"doubled_slash", "/home//kiosk", "/home/kiosk"},
                    HomeCase{"dots", "/./home/./kiosk/.", "/home/kiosk"},
                    // Beneath a link, ".." is what the link's target makes of it.
                    HomeCase{"dot_dot_kept", "/home/link/../kiosk", "/home/link/../kiosk"},
                    HomeCase{"root", "/", "/"}),
    [](const testing::TestParamInfo<HomeCase>& info) { return info.param.name; });

}  // namespace
