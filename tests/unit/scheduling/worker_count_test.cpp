/*
 * Checks how the number of test workers is chosen: the parsing of the KALU_TEST_THREADS text, the
 * precedence of that setting, and the processor limits taken from the affinity mask and from
 * cgroup CPU quotas. The cgroup cases write a small tree of proc and cgroup files into a FakeRoot
 * and hand its directory to cgroup_cpu_limit, so their expected values do not depend on the
 * machine. The affinity cases read the state of the running process and therefore assert only
 * bounds.
 */
#include "scheduling/worker_count.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/environment.hpp"

namespace kalu_test {
namespace {

TEST(ThreadCountSetting, Parsing) {
  struct Case {
    std::string value;
    std::optional<std::size_t> count;  // nothing: the value is refused
  };
  // 18446744073709551615 is 2^64 - 1, the largest value of a 64-bit std::size_t. The last row is
  // one more and has to be refused, not wrapped to 0. One plus sign and leading zeros are
  // accepted; a space or a stray character refuses the whole value.
  const Case cases[] = {
      {"1", 1},
      {"4", 4},
      {"+3", 3},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615u},
      {"0", std::nullopt},
      {"+0", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++2", std::nullopt},
      {"-1", std::nullopt},
      {" 2", std::nullopt},
      {"2 ", std::nullopt},
      {"2x", std::nullopt},
      {"0x10", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("value `" + c.value + "`");
    auto parsed = parse_thread_count(c.value);
    if (c.count) {
      ASSERT_TRUE(std::holds_alternative<std::size_t>(parsed));
      EXPECT_EQ(std::get<std::size_t>(parsed), *c.count);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
      EXPECT_EQ(std::get<std::string>(parsed),
                "KALU_TEST_THREADS is `" + c.value + "`, should be a positive integer.");
    }
  }
}

TEST(WorkerCount, TheSettingWins) {
  FakeEnvironment env{{"KALU_TEST_THREADS", "+5"}};
  EXPECT_EQ(worker_count(env), 5u);
  EXPECT_EQ(env.reads("KALU_TEST_THREADS"), 1);
}

TEST(WorkerCount, WithoutTheSettingAtLeastOne) {
  const FakeEnvironment env;
  const std::size_t count = worker_count(env);
  EXPECT_GE(count, 1u);
  // Only an upper bound is checked, because the count may be lower than the number of processors
  // in the mask.
  if (const auto processors = affinity_processor_count()) {
    EXPECT_LE(count, *processors);
  }
}

TEST(WorkerCount, SettingThatIsNotUtf8CountsAsAbsent) {
  // The byte 0xff cannot occur in UTF-8. Such a value must not stop the runner the way the
  // readable but invalid `0` does in the next test.
  FakeEnvironment env{{"KALU_TEST_THREADS", "\xff"}};
  EXPECT_GE(worker_count(env), 1u);
}

TEST(WorkerCountDeathTest, InvalidSettingStopsTheRunner) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeEnvironment env{{"KALU_TEST_THREADS", "0"}};
  // The last argument is a regular expression matched against the child's standard error, hence
  // the escaped full stop.
  EXPECT_EXIT(worker_count(env), ::testing::ExitedWithCode(101),
              "KALU_TEST_THREADS is `0`, should be a positive integer\\.");
}

TEST(AffinityProcessorCount, ReadsTheMask) {
  const auto count = affinity_processor_count();
  ASSERT_TRUE(count.has_value());
  EXPECT_GE(*count, 1u);
}

TEST(QuotaProcessors, Table) {
  struct Case {
    const char* quota;
    const char* period;
    std::optional<std::size_t> processors;
  };
  // Quotients round down but not below one: 150000 / 100000 = 1.5 gives 1, and 50000 / 100000 =
  // 0.5 also gives 1. `max` and `-1` are the two spellings of "no quota". A zero period gives no
  // limit either, so it must never be divided by.
  const Case cases[] = {
      {"200000", "100000", 2}, {"150000", "100000", 1}, {"50000", "100000", 1},
      {"400000", "100000", 4}, {"max", "100000", std::nullopt}, {"-1", "100000", std::nullopt},
      {"0", "100000", std::nullopt}, {"100000", "0", std::nullopt}, {"", "100000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.quota) + "/" + c.period);
    EXPECT_EQ(quota_processors(c.quota, c.period), c.processors);
  }
}

// A file-system tree under a temporary directory holding what the kernel
// would show in /proc/self and the cgroup mounts.
class FakeRoot {
 public:
  FakeRoot() {
    // The process id keeps test programs running side by side apart, and the counter does the same
    // for several roots in one process. Leftovers of an earlier process with the same id are
    // removed before use.
    root_ = std::filesystem::temp_directory_path() /
            ("kalu_cgroup_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~FakeRoot() { std::filesystem::remove_all(root_); }

  void write(const std::string& path, const std::string& content) {
    // Paths must begin with a slash, which is dropped here: joining an absolute path with `/`
    // would discard root_ and write to the real file system.
    const auto full = root_ / path.substr(1);
    std::filesystem::create_directories(full.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the content is
    // there before the limit is read.
    std::ofstream(full) << content;
  }
  std::string root() const { return root_.string(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path root_;
};

// The fourth field is the root of the mount inside its hierarchy and the fifth is the mount point;
// the file system type follows the lone dash.
const std::string mount_v2 = "42 32 0:39 / /sys/fs/cgroup rw,relatime - cgroup2 cgroup2 rw\n";
const std::string mount_v1 =
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n";

TEST(CgroupCpuLimit, NothingToReadMeansNoLimit) {
  FakeRoot fs;
  EXPECT_EQ(cgroup_cpu_limit(fs.root()), std::nullopt);
}

TEST(CgroupCpuLimit, V2QuotaOfTheOwnGroup) {
  FakeRoot fs;
  fs.write("/proc/self/cgroup", "0::/app/worker\n");
  fs.write("/proc/self/mountinfo", mount_v2);
  fs.write("/sys/fs/cgroup/app/worker/cpu.max", "300000 100000\n");
  EXPECT_EQ(cgroup_cpu_limit(fs.root()), 3u);
}

TEST(CgroupCpuLimit, V2TightestQuotaAlongThePathWins) {
  FakeRoot fs;
  fs.write("/proc/self/cgroup", "0::/app/worker\n");
  fs.write("/proc/self/mountinfo", mount_v2);
  // The own group has no quota, its parent allows 200000 / 100000 = 2 and the mount root 8, so the
  // parent decides.
  fs.write("/sys/fs/cgroup/app/worker/cpu.max", "max 100000\n");
  fs.write("/sys/fs/cgroup/app/cpu.max", "200000 100000\n");
  fs.write("/sys/fs/cgroup/cpu.max", "800000 100000\n");
  EXPECT_EQ(cgroup_cpu_limit(fs.root()), 2u);
}

TEST(CgroupCpuLimit, V2WithoutQuota) {
  FakeRoot fs;
  fs.write("/proc/self/cgroup", "0::/\n");
  fs.write("/proc/self/mountinfo", mount_v2);
  fs.write("/sys/fs/cgroup/cpu.max", "max 100000\n");
  EXPECT_EQ(cgroup_cpu_limit(fs.root()), std::nullopt);
}

TEST(CgroupCpuLimit, V1CfsQuota) {
  FakeRoot fs;
  fs.write("/proc/self/cgroup", "4:memory:/x\n3:cpu,cpuacct:/box\n1:cpuset:/\n");
  fs.write("/proc/self/mountinfo",
           "35 32 0:32 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n" + mount_v1);
  // 250000 / 100000 = 2.5 rounds down to 2. The -1 at the mount root sets no quota and must not
  // win as the smaller number.
  fs.write("/sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_quota_us", "250000\n");
  fs.write("/sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_period_us", "100000\n");
  fs.write("/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
  fs.write("/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(cgroup_cpu_limit(fs.root()), 2u);
}

// The cpuset and cpuacct controllers are not the cpu controller.
TEST(CgroupCpuLimit, V1OtherControllersAreIgnored) {
  FakeRoot fs;
  fs.write("/proc/self/cgroup", "3:cpuset:/box\n2:cpuacct:/box\n");
  fs.write("/proc/self/mountinfo",
           "35 32 0:32 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n"
           "34 32 0:31 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n");
  // These files would give a limit of 1 if the cpuset mount were taken for the cpu one, for
  // example by matching only the start of the name.
  fs.write("/sys/fs/cgroup/cpuset/box/cpu.cfs_quota_us", "100000\n");
  fs.write("/sys/fs/cgroup/cpuset/box/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(cgroup_cpu_limit(fs.root()), std::nullopt);
}

// A mount of part of the hierarchy (a container's view): the group path
// is taken relative to the mounted root.
TEST(CgroupCpuLimit, GroupRelativeToTheMountRoot) {
  FakeRoot fs;
  fs.write("/proc/self/cgroup", "0::/machine/ctr/job\n");
  fs.write("/proc/self/mountinfo",
           "42 32 0:39 /machine/ctr /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
  // Taking the mount root /machine/ctr off the group path /machine/ctr/job leaves /job below the
  // mount point.
  fs.write("/sys/fs/cgroup/job/cpu.max", "100000 100000\n");
  EXPECT_EQ(cgroup_cpu_limit(fs.root()), 1u);

  FakeRoot elsewhere;
  elsewhere.write("/proc/self/cgroup", "0::/other/job\n");
  elsewhere.write("/proc/self/mountinfo",
                  "42 32 0:39 /machine/ctr /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
  // /other/job lies outside the mounted part, so this quota, which would give 1, does not apply to
  // the process.
  elsewhere.write("/sys/fs/cgroup/cpu.max", "100000 100000\n");
  EXPECT_EQ(cgroup_cpu_limit(elsewhere.root()), std::nullopt);
}

// Hybrid layout: both hierarchies are read and the smaller limit applies.
TEST(CgroupCpuLimit, HybridTakesTheSmallerLimit) {
  FakeRoot fs;
  fs.write("/proc/self/cgroup", "3:cpu,cpuacct:/box\n0::/box\n");
  fs.write("/proc/self/mountinfo",
           mount_v1 + "42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n");
  fs.write("/sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_quota_us", "300000\n");
  fs.write("/sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_period_us", "100000\n");
  fs.write("/sys/fs/cgroup/unified/box/cpu.max", "500000 100000\n");
  EXPECT_EQ(cgroup_cpu_limit(fs.root()), 3u);
}

// Mount points with spaces are written with octal escapes.
TEST(CgroupCpuLimit, EscapedMountPoint) {
  FakeRoot fs;
  fs.write("/proc/self/cgroup", "0::/g\n");
  // Octal 040 is 32, the space character. The doubled backslash puts the escape itself into the
  // file, while the directory below is created with a real space.
  fs.write("/proc/self/mountinfo", "42 32 0:39 / /cg\\040root rw - cgroup2 cgroup2 rw\n");
  fs.write("/cg root/g/cpu.max", "200000 100000\n");
  EXPECT_EQ(cgroup_cpu_limit(fs.root()), 2u);
}

}  // namespace
}  // namespace kalu_test
