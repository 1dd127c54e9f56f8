// What large builds do to a test program: tests in shared libraries, other
// definitions of the functions the runner interposes, static links,
// coverage, debuggers, and runs stopped by a CI job's timeout.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "cases.hpp"
#include "required_tool.hpp"

namespace kalu_e2e {
namespace {

std::string summary(int passed, int failed, int ignored, int filtered) {
  return "\ntest result: " + std::string(failed == 0 ? "ok" : "FAILED") + ". " +
         std::to_string(passed) + " passed; " + std::to_string(failed) + " failed; " +
         std::to_string(ignored) + " ignored; 0 measured; " + std::to_string(filtered) +
         " filtered out; finished in <T>\n\n";
}

// A directory of its own for each test, removed afterwards.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("kalu_e2e_large_builds_" + std::to_string(::getpid()) + "_" + name)) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Tests in a shared library that the program links are run, and the
// library's failing test fails the run.
TEST(LargeBuilds, tests_in_a_shared_library_run_and_fail) {
  run_case({"shared", "fixture-large-builds-shared", {}, base_env(),
            text("\nrunning 3 tests\n"
                 "test inlib::fails ... FAILED\n"
                 "test inlib::passes ... ok\n"
                 "test program::passes ... ok\n"
                 "\nfailures:\n\n"
                 "---- inlib::fails stdout ----\n"
                 "\nthread 'inlib::fails' (<TID>) panicked at tests/fixtures/large_builds/inlib.cpp:7:1:\n"
                 "assertion `left == right` failed\n  left: 4\n right: 5\n"
                 "note: set KALU_TEST_BACKTRACE=1 to print a backtrace after each failure report "
                 "(KALU_TEST_BACKTRACE=full for every frame)\n"
                 "\n\nfailures:\n    inlib::fails\n" +
                 summary(2, 1, 0, 0)),
            text(""), 101});
}

TEST(LargeBuilds, a_name_used_in_the_program_and_in_a_shared_library_is_refused) {
  run_case({"shared_duplicate", "fixture-large-builds-shared-duplicate", {}, base_env(), text(""),
            text("error: the test name \"inlib::passes\" is used twice: "
                 "tests/fixtures/large_builds/duplicate_of_inlib.cpp:5:1 and "
                 "tests/fixtures/large_builds/inlib.cpp:5:1\n"),
            101});
}

// A library loaded with dlopen while tests run brings tests that cannot
// join the run: refused, loudly.
TEST(LargeBuilds, a_library_of_tests_loaded_with_dlopen_is_refused) {
  const std::string plugin = bin_dir() + "/../tests/fixtures/large_builds";
  run_case({"plugin", "fixture-large-builds", {"--include-ignored", "--exact",
            "plugin::loads_a_library_of_tests"}, base_env(),
            text("\nrunning 1 test\ntest plugin::loads_a_library_of_tests ... ok\n" +
                 summary(1, 0, 0, 10)),
            text("error: the shared library `PLUGIN` ...\n"), 101});
}

// Another library's fclose and pthread_create, and the C library's own in a
// static link, take the place of the runner's: the programs link and run.
TEST(LargeBuilds, a_program_with_a_second_interposer_links_and_runs) {
  run_case({"interposer", "fixture-large-builds-interposer", {"--show-output"}, base_env(),
            text("\nrunning 3 tests\n"
                 "test interposer::fclose_is_the_other_librarys ... ok\n"
                 "test interposer::prints ... ok\n"
                 "test interposer::pthread_create_is_the_other_librarys ... ok\n"
                 "\nsuccesses:\n\n"
                 "---- interposer::prints stdout ----\ncaptured as usual\n"
                 "\n\nsuccesses:\n"
                 "    interposer::fclose_is_the_other_librarys\n"
                 "    interposer::prints\n"
                 "    interposer::pthread_create_is_the_other_librarys\n" +
                 summary(3, 0, 0, 0)),
            text(""), 0});
}

#ifdef KALU_E2E_STATIC_FIXTURE
TEST(LargeBuilds, a_static_program_links_and_runs) {
  run_case({"static", "fixture-large-builds-static", {}, base_env(), text("STATIC"), text(""), 101});
}
#endif

}  // namespace
}  // namespace kalu_e2e
