// fclose and freopen of the routed standard streams act on the calling
// test's output only; every other stream is the C library's business.
#include "execution/stdio_interpose.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "execution/capture.hpp"

namespace kalu_test {
namespace {

// Gives each test a scratch directory of its own and, through as_test, a way to act as another
// test: a body runs on a fresh thread with a given CaptureBuffer installed. What a body does to
// stdout or stderr belongs to that buffer, so two buffers in one test stand for two tests.
class StandardStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    install_capture();
    // The process id keeps concurrent runs apart, the test name keeps the tests of one run apart.
    // A parameterised name contains a slash, as in OpenTheFileAsFopenWould/mode_0, so dir_ can be
    // two levels deep and needs create_directories rather than create_directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("kalu_stdio_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  // Binary, so the bytes are compared as written. A file that cannot be opened reads as an empty
  // string.
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Runs `body` on a thread of its own with `buffer` installed, as a test.
  template <class Body>
  static void as_test(const std::shared_ptr<CaptureBuffer>& buffer, Body body) {
    // Joining before the return keeps what the body captures by reference alive, and orders its
    // writes before the caller looks at the buffer or the file.
    std::thread([&] {
      CaptureGuard guard(buffer);
      body();
    }).join();
  }

  std::filesystem::path dir_;
};

TEST_F(StandardStreams, ClosedStreamFailsOnlyForTheTestThatClosedIt) {
  for (FILE* stream : {stdout, stderr}) {
    SCOPED_TRACE(stream == stdout ? "stdout" : "stderr");
    // Fresh buffers per round: the stdout closed in the first round stays closed for that round's
    // closer only.
    auto closer = std::make_shared<CaptureBuffer>();
    auto other = std::make_shared<CaptureBuffer>();
    as_test(closer, [stream] {
      std::fputs("before\n", stream);
      EXPECT_EQ(std::fclose(stream), 0);
      // Cleared so that EBADF can only come from the write below.
      errno = 0;
      EXPECT_LT(std::fputs("after\n", stream), 0);
      EXPECT_EQ(errno, EBADF);
      // Dropped, and std::cout / std::cerr stay usable for everyone.
      (stream == stdout ? std::cout : std::cerr) << "dropped" << std::endl;
      // The two stream objects are shared by the process, so an error bit left by the dropped
      // write or by the flush of std::endl would silence them for later tests too.
      EXPECT_TRUE(std::cout.good() && std::cerr.good());
    });
    // Starts after the closer's thread has ended and uses the same FILE*, so it would fail if
    // fclose had reached the real stream.
    as_test(other, [stream] {
      EXPECT_GT(std::fprintf(stream, "still captured\n"), 0);
      std::cout << "cout too\n";
    });
    EXPECT_EQ(closer->contents(), "before\n");
    EXPECT_EQ(other->contents(), "still captured\ncout too\n");
  }
}

TEST_F(StandardStreams, ReopenedStreamSendsOnlyThatTestsOutputToTheFile) {
  const std::string file = path("out.txt");
  auto reopener = std::make_shared<CaptureBuffer>();
  auto other = std::make_shared<CaptureBuffer>();
  as_test(reopener, [&] {
    std::printf("captured\n");
    EXPECT_EQ(std::freopen(file.c_str(), "w", stdout), stdout);
    std::printf("printf ");
    std::cout << "cout ";
    // A thread the test starts shares its buffer, and so what it did to
    // its streams.
    std::thread([] { std::printf("helper "); }).join();
    std::fputs("stderr stays captured\n", stderr);
  });
  as_test(other, [] { std::printf("other test\n"); });
  // The reopener buffer is still held here, so the text must reach the file without waiting for
  // the buffer to go. The order also shows that printf and std::cout do not overtake each other.
  EXPECT_EQ(read(file), "printf cout helper ");
  EXPECT_EQ(reopener->contents(), "captured\nstderr stays captured\n");
  EXPECT_EQ(other->contents(), "other test\n");
}

TEST_F(StandardStreams, ReopenedFileIsClosedWithTheTestsBuffer) {
  const std::string file = path("out.txt");
  auto buffer = std::make_shared<CaptureBuffer>();
  // ASSERT_EQ leaves only the lambda when it fails; the checks below still run.
  as_test(buffer, [&] { ASSERT_EQ(std::freopen(file.c_str(), "w", stdout), stdout); });
  const auto open_on_file = [&] {
    int count = 0;
    // The iteration holds a descriptor too, but that one links to a directory and so is not
    // counted.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      // With an error code, a link that cannot be read gives an empty path, which matches nothing,
      // instead of an exception.
      if (std::filesystem::read_symlink(entry.path(), error) == file) ++count;
    }
    return count;
  };
  EXPECT_EQ(open_on_file(), 1);
  // Drops the last reference. A copy kept anywhere else would leave the file open and the next
  // count at 1.
  buffer.reset();
  EXPECT_EQ(open_on_file(), 0);
}

// Modes as fopen reads them; "old" is in the file before the reopen, the
// test then writes "new".
struct ReopenMode {
  const char* mode;
  int error;              // errno of a failed reopen, 0 when it succeeds
  bool writes;            // whether the write succeeds
  const char* file_after;
};

class ReopenModes : public StandardStreams, public ::testing::WithParamInterface<ReopenMode> {};

TEST_P(ReopenModes, OpenTheFileAsFopenWould) {
  const ReopenMode& m = GetParam();
  const std::string file = path("modes.txt");
  // The temporary stream closes at the end of this statement, so "old" is in the file before the
  // reopen.
  std::ofstream(file) << "old";
  auto buffer = std::make_shared<CaptureBuffer>();
  as_test(buffer, [&] {
    errno = 0;
    FILE* reopened = std::freopen(file.c_str(), m.mode, stdout);
    EXPECT_EQ(reopened, m.error == 0 ? stdout : nullptr);
    EXPECT_EQ(errno, m.error);
    // A failed reopen leaves the stream closed, as in C: the write fails and, as the empty buffer
    // below shows, does not fall back to capturing.
    EXPECT_EQ(std::fputs("new", stdout) >= 0, m.writes);
  });
  EXPECT_EQ(read(file), m.file_after);
  EXPECT_EQ(buffer->contents(), "");
}

// "r+" neither truncates nor appends: writing starts at offset 0, so the three bytes of "new"
// replace "old". "r" reopens, but read-only, so only the write fails. "wx" fails because the file
// exists. The cases are named by index because test names allow neither an empty string nor
// characters such as '+' and ','.
INSTANTIATE_TEST_SUITE_P(
    Modes, ReopenModes,
    ::testing::Values(ReopenMode{"w", 0, true, "new"}, ReopenMode{"wb", 0, true, "new"},
                      ReopenMode{"w+", 0, true, "new"}, ReopenMode{"we", 0, true, "new"},
                      ReopenMode{"w,ccs=UTF-8", 0, true, "new"}, ReopenMode{"a", 0, true, "oldnew"},
                      ReopenMode{"a+", 0, true, "oldnew"}, ReopenMode{"r", 0, false, "old"},
                      ReopenMode{"r+", 0, true, "new"}, ReopenMode{"wx", EEXIST, false, "old"},
                      ReopenMode{"q", EINVAL, false, "old"}, ReopenMode{"", EINVAL, false, "old"}),
    [](const auto& info) { return "mode_" + std::to_string(info.index); });

TEST_F(StandardStreams, ReopenWithoutAPathKeepsCapturing) {
  auto buffer = std::make_shared<CaptureBuffer>();
  as_test(buffer, [] {
    EXPECT_EQ(std::freopen(nullptr, "w", stdout), stdout);
    std::printf("captured\n");
  });
  EXPECT_EQ(buffer->contents(), "captured\n");
}

TEST_F(StandardStreams, OtherStreamsAreTheCLibrarysBusiness) {
  const std::string first = path("first.txt");
  const std::string second = path("second.txt");
  FILE* stream = std::fopen(first.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  std::fputs("one", stream);
  // "one" may still sit in the stream's own buffer; freopen flushes it to the first file before it
  // opens the second.
  FILE* reopened = std::freopen(second.c_str(), "w", stream);
  ASSERT_EQ(reopened, stream);
  std::fputs("two", stream);
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(read(first), "one");
  EXPECT_EQ(read(second), "two");
}

}  // namespace
}  // namespace kalu_test
