// A suite that uses one feature of mock objects each, switched on by
// FAULT_<name>; without one the file compiles, so the matchers that share
// the header are not what fails.
#include <gmock/gmock.h>

#include <string>

namespace {

struct Port {
  virtual ~Port() = default;
  virtual int read(int address) const = 0;
};

TEST(Matchers, Compile) {
  EXPECT_THAT(std::string("kalu"), ::testing::StartsWith("ka"));
  ASSERT_THAT(3, ::testing::AllOf(::testing::Gt(2), ::testing::Lt(4)));
}

#if defined(FAULT_mock_method)
struct MockPort : Port {
  MOCK_METHOD(int, read, (int address), (const, override));
};
#elif defined(FAULT_mock_method_n)
struct MockPort : Port {
  MOCK_CONST_METHOD1(read, int(int address));
};
#elif defined(FAULT_expect_call)
TEST(Mocks, ExpectCall) {
  [[maybe_unused]] Port* port = nullptr;
  EXPECT_CALL(*port, read(3));
}
#elif defined(FAULT_on_call)
TEST(Mocks, OnCall) {
  [[maybe_unused]] Port* port = nullptr;
  ON_CALL(*port, read(::testing::_));
}
#elif defined(FAULT_nice_mock)
TEST(Mocks, NiceMock) { [[maybe_unused]] ::testing::NiceMock<Port> port; }
#elif defined(FAULT_strict_mock)
TEST(Mocks, StrictMock) { [[maybe_unused]] ::testing::StrictMock<Port> port; }
#elif defined(FAULT_naggy_mock)
TEST(Mocks, NaggyMock) { [[maybe_unused]] ::testing::NaggyMock<Port> port; }
#elif defined(FAULT_return)
TEST(Mocks, Return) { [[maybe_unused]] auto action = ::testing::Return(3); }
#elif defined(FAULT_invoke)
TEST(Mocks, Invoke) { [[maybe_unused]] auto action = ::testing::Invoke([] { return 3; }); }
#elif defined(FAULT_in_sequence)
TEST(Mocks, InSequence) { [[maybe_unused]] ::testing::InSequence in_order; }
#elif defined(FAULT_verify)
TEST(Mocks, Verify) { ::testing::Mock::VerifyAndClearExpectations(nullptr); }
#endif

}  // namespace
