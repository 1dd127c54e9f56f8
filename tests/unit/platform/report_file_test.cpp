#include "platform/report_file.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kalu_test {
namespace {

namespace fs = std::filesystem;

class ReportFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kalu-report-file-unit-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::unique_ptr<ReportFile> create() {
    auto created = ReportFile::create((dir_ / "report.xml").string());
    if (auto* error = std::get_if<IoError>(&created)) {
      ADD_FAILURE() << error->debug_string();
      return nullptr;
    }
    return std::get<std::unique_ptr<ReportFile>>(std::move(created));
  }
  std::string content() const {
    std::ifstream in(dir_ / "report.xml", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

// The spool is unlinked at once and the destination appears only when the
// document is finished: the directory never shows a half document.
TEST_F(ReportFileTest, NothingVisibleUntilFinishedThenOnlyTheDocument) {
  auto file = create();
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->publish("<a>", "</a>"));
  ASSERT_TRUE(file->append("<b/>").ok());
  EXPECT_EQ(entries(), std::vector<std::string>{});
  ASSERT_TRUE(file->finish().ok());
  EXPECT_EQ(entries(), std::vector<std::string>{"report.xml"});
  // Appended after the last publish: not part of the document.
  EXPECT_EQ(content(), "<a></a>");
}

TEST_F(ReportFileTest, FinishWritesTheLastPublishedFrameOnce) {
  auto file = create();
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->append("one,").ok());
  ASSERT_TRUE(file->publish("[1:", "]"));
  ASSERT_TRUE(file->append("two,").ok());
  ASSERT_TRUE(file->publish("[2:", "]"));
  ASSERT_TRUE(file->append("three,").ok());
  // The signal path: the document as of the last publish.
  finish_report_files_now();
  EXPECT_EQ(content(), "[2:one,two,]");
  // Later finishes (the run's own, the destructor) leave it as it is.
  ASSERT_TRUE(file->publish("[3:", "]"));
  ASSERT_TRUE(file->finish().ok());
  file.reset();
  EXPECT_EQ(content(), "[2:one,two,]");
  EXPECT_EQ(entries(), std::vector<std::string>{"report.xml"});
}

// A run that ends through an output error still leaves its document.
TEST_F(ReportFileTest, DestructorFinishes) {
  auto file = create();
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->append(std::string(5000, 'x')).ok());  // more than one copy buffer
  ASSERT_TRUE(file->publish("<", ">"));
  file.reset();
  EXPECT_EQ(content(), "<" + std::string(5000, 'x') + ">");
}

TEST_F(ReportFileTest, NothingPublishedWritesNothing) {
  auto file = create();
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->finish().ok());
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(ReportFileTest, RefusesAFrameLargerThanItsRoom) {
  auto file = create();
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->publish("kept", ""));
  EXPECT_FALSE(file->publish(std::string(ReportFile::max_frame + 1, 'h'), ""));
  EXPECT_FALSE(file->publish("", std::string(ReportFile::max_frame + 1, 't')));
  EXPECT_TRUE(file->publish(std::string(ReportFile::max_frame, 'h'), ""));
  ASSERT_TRUE(file->finish().ok());
  EXPECT_EQ(content(), std::string(ReportFile::max_frame, 'h'));
}

TEST_F(ReportFileTest, ADirectoryThatCannotTakeTheFileFailsAtCreation) {
  auto created = ReportFile::create((dir_ / "missing" / "report.xml").string());
  ASSERT_TRUE(std::holds_alternative<IoError>(created));
  EXPECT_EQ(std::get<IoError>(created).code, ENOENT);
}

}  // namespace
}  // namespace kalu_test
