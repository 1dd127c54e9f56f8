// The helper that keeps tests needing outside programs from passing, or from
// skipping in CI, when the program is missing.
#include "required_tool.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

// Sets an environment variable for one scope and restores it after.
class ScopedVariable {
 public:
  // Passing std::nullopt removes the variable, which is not the same as setting it to an empty
  // string. Only the pointer to the name is kept, so the name must outlive the object.
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before the change, since setenv may invalidate the pointer from
    // getenv. An empty old_ records that the variable was unset, and the destructor then removes
    // it again.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly after a later change.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(RequiredTool, FindsProgramsOnlyThroughPathsExecutableFiles) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("kalu_required_tool_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "runnable") << "#!/bin/sh\n";
  fs::permissions(dir / "runnable", fs::perms::owner_all);
  std::ofstream(dir / "plain") << "text\n";
  // Without an execute bit the file exists but cannot be run, so a lookup that tested only for
  // existence would wrongly find it.
  fs::permissions(dir / "plain", fs::perms::owner_read | fs::perms::owner_write);

  {
    // The missing directory comes first to show that the search goes on to the next entry.
    const ScopedVariable path("PATH", "/nonexistent:" + dir.string());
    EXPECT_TRUE(kalu_test_support::tool_on_path("runnable"));
    EXPECT_FALSE(kalu_test_support::tool_on_path("plain"));
    EXPECT_FALSE(kalu_test_support::tool_on_path("absent"));
  }
  {
    const ScopedVariable path("PATH", "/nonexistent");
    EXPECT_FALSE(kalu_test_support::tool_on_path("runnable"));
  }
  {
    const ScopedVariable path("PATH", std::nullopt);
    EXPECT_FALSE(kalu_test_support::tool_on_path("runnable"));
  }
  fs::remove_all(dir);
}

TEST(RequiredTool, MessageNamesWhatIsMissingAndItsPackage) {
  // With the variable unset, the message ends after the install hint; the last test expects a
  // further sentence when it is 1.
  const ScopedVariable required("KALU_REQUIRE_TOOLS", std::nullopt);
  EXPECT_EQ(kalu_test_support::missing_requirement(true, "the program `x`", "x-utils"),
            std::nullopt);
  EXPECT_EQ(kalu_test_support::missing_requirement(false, "the program `x`", "x-utils"),
            "MISSING the program `x`: this test cannot run without it. Install it with "
            "`apt-get install x-utils`.");
}

TEST(RequiredTool, OnlyTheValueOneMakesToolsRequired) {
  // `11` would pass a check of the first character only.
  for (const char* value : {"", "0", "yes", "11"}) {
    const ScopedVariable required("KALU_REQUIRE_TOOLS", std::string(value));
    EXPECT_FALSE(kalu_test_support::tools_required()) << value;
  }
  const ScopedVariable required("KALU_REQUIRE_TOOLS", std::string("1"));
  EXPECT_TRUE(kalu_test_support::tools_required());
}

// A fatal failure returns from the function it happens in, so the macro gets a void function of
// its own for EXPECT_FATAL_FAILURE to call.
void require_absent_tool() {
  KALU_REQUIRE_TOOL("kalu-no-such-program", "kalu-no-such-package");
}

TEST(RequiredTool, MissingToolFailsWhenToolsAreRequired) {
  const ScopedVariable required("KALU_REQUIRE_TOOLS", std::string("1"));
  EXPECT_FATAL_FAILURE(require_absent_tool(),
                       "MISSING the program `kalu-no-such-program`: this test cannot run without "
                       "it. Install it with `apt-get install kalu-no-such-package`. "
                       "KALU_REQUIRE_TOOLS=1 makes this a failure.");
}

}  // namespace
