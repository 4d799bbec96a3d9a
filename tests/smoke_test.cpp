#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// The command-line host starts and answers --version.
TEST(App, VersionAnswers) {
  std::string cmd = std::string(KELVO_APP) + " --version";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[128] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(std::string(buf, n).rfind("kelvo ", 0), 0u);
}
