// Mock objects are not part of this front: the names a suite with mocks
// uses are declared here so that using one stops the build with a message
// that names it, instead of an unknown name somewhere later.
//
// The macros fail where they are written; the classes when an object of
// one is declared; the actions and cardinalities when they are called.
#pragma once

namespace testing::internal {

template <class...>
inline constexpr bool mock_objects_used = false;

// What an unsupported function returns, so that its use compiles no
// further than its own message.
struct NoMockObjects {};

}  // namespace testing::internal

#define KALU_GMOCK_NO_MOCKS_(feature)                                                       \
  static_assert(::testing::internal::mock_objects_used<>,                                  \
                feature ": mock objects are not supported; gmock/gmock.h of this runner "  \
                        "offers the matchers only")

#define MOCK_METHOD(...) KALU_GMOCK_NO_MOCKS_("MOCK_METHOD")
#define EXPECT_CALL(...) KALU_GMOCK_NO_MOCKS_("EXPECT_CALL")
#define ON_CALL(...) KALU_GMOCK_NO_MOCKS_("ON_CALL")
#define MOCK_METHOD0(...) KALU_GMOCK_NO_MOCKS_("MOCK_METHOD0")
#define MOCK_METHOD1(...) KALU_GMOCK_NO_MOCKS_("MOCK_METHOD1")
#define MOCK_METHOD2(...) KALU_GMOCK_NO_MOCKS_("MOCK_METHOD2")
#define MOCK_METHOD3(...) KALU_GMOCK_NO_MOCKS_("MOCK_METHOD3")
#define MOCK_METHOD4(...) KALU_GMOCK_NO_MOCKS_("MOCK_METHOD4")
#define MOCK_METHOD5(...) KALU_GMOCK_NO_MOCKS_("MOCK_METHOD5")
#define MOCK_METHOD6(...) KALU_GMOCK_NO_MOCKS_("MOCK_METHOD6")
#define MOCK_METHOD7(...) KALU_GMOCK_NO_MOCKS_("MOCK_METHOD7")
#define MOCK_METHOD8(...) KALU_GMOCK_NO_MOCKS_("MOCK_METHOD8")
#define MOCK_METHOD9(...) KALU_GMOCK_NO_MOCKS_("MOCK_METHOD9")
#define MOCK_METHOD10(...) KALU_GMOCK_NO_MOCKS_("MOCK_METHOD10")
#define MOCK_CONST_METHOD0(...) KALU_GMOCK_NO_MOCKS_("MOCK_CONST_METHOD0")
#define MOCK_CONST_METHOD1(...) KALU_GMOCK_NO_MOCKS_("MOCK_CONST_METHOD1")
#define MOCK_CONST_METHOD2(...) KALU_GMOCK_NO_MOCKS_("MOCK_CONST_METHOD2")
#define MOCK_CONST_METHOD3(...) KALU_GMOCK_NO_MOCKS_("MOCK_CONST_METHOD3")
#define MOCK_CONST_METHOD4(...) KALU_GMOCK_NO_MOCKS_("MOCK_CONST_METHOD4")
#define MOCK_CONST_METHOD5(...) KALU_GMOCK_NO_MOCKS_("MOCK_CONST_METHOD5")
#define MOCK_CONST_METHOD6(...) KALU_GMOCK_NO_MOCKS_("MOCK_CONST_METHOD6")
#define MOCK_CONST_METHOD7(...) KALU_GMOCK_NO_MOCKS_("MOCK_CONST_METHOD7")
#define MOCK_CONST_METHOD8(...) KALU_GMOCK_NO_MOCKS_("MOCK_CONST_METHOD8")
#define MOCK_CONST_METHOD9(...) KALU_GMOCK_NO_MOCKS_("MOCK_CONST_METHOD9")
#define MOCK_CONST_METHOD10(...) KALU_GMOCK_NO_MOCKS_("MOCK_CONST_METHOD10")

namespace testing {

#define KALU_GMOCK_NO_MOCK_CLASS_(name)                                                   \
  template <class... Mocked>                                                              \
  class name {                                                                            \
    static_assert(internal::mock_objects_used<Mocked...>,                                 \
                  "testing::" #name ": mock objects are not supported; gmock/gmock.h of " \
                  "this runner offers the matchers only");                                \
  }

KALU_GMOCK_NO_MOCK_CLASS_(NiceMock);
KALU_GMOCK_NO_MOCK_CLASS_(NaggyMock);
KALU_GMOCK_NO_MOCK_CLASS_(StrictMock);
#undef KALU_GMOCK_NO_MOCK_CLASS_

namespace internal {
#define KALU_GMOCK_NO_MOCK_OBJECT_(name)                                                  \
  template <class Unused = void>                                                          \
  class name {                                                                            \
    static_assert(mock_objects_used<Unused>,                                              \
                  "testing::" #name ": mock objects are not supported; gmock/gmock.h of " \
                  "this runner offers the matchers only");                                \
  }
KALU_GMOCK_NO_MOCK_OBJECT_(InSequence);
KALU_GMOCK_NO_MOCK_OBJECT_(Sequence);
KALU_GMOCK_NO_MOCK_OBJECT_(Mock);
#undef KALU_GMOCK_NO_MOCK_OBJECT_
}  // namespace internal

// Declared as objects (`testing::InSequence in_order;`), so names of
// complete types: the first use makes the template complete and fails.
using InSequence = internal::InSequence<>;
using Sequence = internal::Sequence<>;
using Mock = internal::Mock<>;

#define KALU_GMOCK_NO_ACTION_(name)                                                          \
  template <class... Arguments>                                                              \
  internal::NoMockObjects name(Arguments&&...) {                                             \
    static_assert(internal::mock_objects_used<Arguments...>,                                 \
                  "testing::" #name ": actions and expectations of mock objects are not "    \
                  "supported; gmock/gmock.h of this runner offers the matchers only");       \
    return {};                                                                               \
  }

KALU_GMOCK_NO_ACTION_(Return)
KALU_GMOCK_NO_ACTION_(ReturnRef)
KALU_GMOCK_NO_ACTION_(ReturnRefOfCopy)
KALU_GMOCK_NO_ACTION_(ReturnNull)
KALU_GMOCK_NO_ACTION_(ReturnPointee)
KALU_GMOCK_NO_ACTION_(ReturnRoundRobin)
KALU_GMOCK_NO_ACTION_(Invoke)
KALU_GMOCK_NO_ACTION_(InvokeWithoutArgs)
KALU_GMOCK_NO_ACTION_(DoAll)
KALU_GMOCK_NO_ACTION_(DoDefault)
KALU_GMOCK_NO_ACTION_(SetArgPointee)
KALU_GMOCK_NO_ACTION_(SetArgReferee)
KALU_GMOCK_NO_ACTION_(SetArrayArgument)
KALU_GMOCK_NO_ACTION_(SetErrnoAndReturn)
KALU_GMOCK_NO_ACTION_(Throw)
KALU_GMOCK_NO_ACTION_(IgnoreResult)
KALU_GMOCK_NO_ACTION_(Assign)
KALU_GMOCK_NO_ACTION_(WithoutArgs)
KALU_GMOCK_NO_ACTION_(AtLeast)
KALU_GMOCK_NO_ACTION_(AtMost)
KALU_GMOCK_NO_ACTION_(Between)
KALU_GMOCK_NO_ACTION_(Exactly)
KALU_GMOCK_NO_ACTION_(AnyNumber)
#undef KALU_GMOCK_NO_ACTION_

}  // namespace testing
