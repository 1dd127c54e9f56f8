/*
 * Checks that touching a file creates it when missing, renews its time without losing its content,
 * and reports the errno when it cannot. Each test works in a fresh temporary directory of its own.
 */
#include "platform/touch_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalu_test {
namespace {

class TouchFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "kalu-touch-XXXXXX";
    // mkdtemp replaces the six X in dir_ itself, so path() gives usable names only after this.
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
  }
  void TearDown() override {
    // The contents go first, because rmdir removes only empty directories. Failures are ignored,
    // as most tests create just one of the entries.
    std::remove((dir_ + "/status").c_str());
    ::rmdir((dir_ + "/a-directory").c_str());
    ::rmdir(dir_.c_str());
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(TouchFile, CreatesAMissingFileEmpty) {
  ASSERT_TRUE(touch_file(path("status")).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path("status").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(TouchFile, KeepsTheContentOfAnExistingFileAndRenewsItsTime) {
  // The temporary stream closes at the end of this statement, so no late write can renew the time
  // set below.
  std::ofstream(path("status")) << "left by an earlier run\n";
  const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("status").c_str(), long_ago, 0), 0);

  ASSERT_TRUE(touch_file(path("status")).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path("status").c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, 1000000000);
  std::ifstream in(path("status"));
  std::ostringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "left by an earlier run\n");
}

TEST_F(TouchFile, ReportsWhatStoppedIt) {
  IoStatus missing_dir = touch_file(path("no-such-dir/status"));
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error().code, ENOENT);

  ASSERT_EQ(::mkdir(path("a-directory").c_str(), 0700), 0);
  IoStatus directory = touch_file(path("a-directory"));
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().code, EISDIR);
}

}  // namespace
}  // namespace kalu_test
