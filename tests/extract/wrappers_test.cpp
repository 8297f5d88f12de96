// The retry wrapper and the slow-object timer.
#include <gtest/gtest.h>

#include <functional>

#include "tarnwick/parsing/com_layer.hpp"

using namespace tarnwick;
using namespace tarnwick::com_layer;

namespace {

// An operation that fails with `error` on its first `failures` calls.
struct Flaky {
  // Has to throw: if it returned, the call would go on to return 42 as a success.
  std::function<void()> error;
  int failures;
  int calls = 0;
  int operator()() {
    // The count rises before the test, so failed calls are included. With failures = 2, calls 1
    // and 2 throw and call 3 returns 42.
    if (++calls <= failures) error();
    return 42;
  }
};

TEST(WithRetry, RetriesOnlyAutomationAndOsErrors) {
  const auto com = [] { throw access::AutomationError("Serveur occupe"); };
  const auto os = [] { throw access::OsError("Disque indisponible"); };
  const auto other = [] { throw std::runtime_error("Type incompatible"); };
  struct Case {
    const char* what;
    std::function<void()> error;
    int failures;
    int want_calls;
    bool want_result;
  };
  // Three attempts are the limit: with 5 failures the operation is still called only 3 times. An
  // error of another type ends it after the first call.
  const std::vector<Case> cases = {
      {"no failure", com, 0, 1, true},
      {"COM error twice then success", com, 2, 3, true},
      {"OS error twice then success", os, 2, 3, true},
      {"COM error three times", com, 3, 3, false},
      {"OS error three times", os, 5, 3, false},
      {"other error: no retry", other, 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> pauses;
    Flaky op{c.error, c.failures};
    if (c.want_result) {
      // The second argument stands in for the sleep, so the pauses are recorded and the test does
      // not wait. op.calls is read afterwards, so the wrapper must run this object and not a copy.
      EXPECT_EQ(_with_retry(op, [&](double s) { pauses.push_back(s); }), 42);
    } else {
      EXPECT_ANY_THROW(_with_retry(op, [&](double s) { pauses.push_back(s); }));
    }
    EXPECT_EQ(op.calls, c.want_calls);
    // Pauses lie between attempts, with none after the last: 3 calls give two of 2.0, 1 call gives
    // none.
    EXPECT_EQ(pauses, std::vector<double>(c.want_calls - 1, 2.0));
  }
}

TEST(WithRetry, PassesTheLastFailureOnWithItsType) {
  int calls = 0;
  try {
    // The return type is spelled out because a body that only throws would be deduced as void.
    // Numbering the messages shows which failure comes out.
    _with_retry([&]() -> int { throw access::OsError("essai " + std::to_string(++calls)); }, [](double) {});
    FAIL();
  } catch (const access::OsError& e) {
    EXPECT_STREQ(e.what(), "essai 3");
  }
}

TEST(WithTimeout, WarnsOnTheErrorStreamWhenSlow) {
  // Shared by all rows and not reset, so only the difference between two clock readings can
  // matter.
  double now = 100.0;
  const std::function<double()> clock = [&] { return now; };
  struct Case {
    double took;
    double threshold;
    std::string want_err;
  };
  // The time taken is shown with one decimal, 31.24 as 31.2, but the threshold keeps its digits,
  // as in 0.25.
  const std::vector<Case> cases = {
      {31.24, 30.0, "Slow extraction (31.2s > 30.0s) of form 'fClients'\n"},
      {0.5, 0.25, "Slow extraction (0.5s > 0.25s) of form 'fClients'\n"},
      {30.0, 30.0, ""},  // not longer than the threshold
      {1.0, 30.0, ""},
  };
  for (const auto& c : cases) {
    CaptureConsole console;
    const int got = _with_timeout(
        [&] {
          // The operation itself moves the clock forward, so a slow run takes no real time.
          now += c.took;
          return 7;
        },
        c.threshold, "form 'fClients'", console, clock);
    EXPECT_EQ(got, 7);
    EXPECT_EQ(console.err_text(), c.want_err) << c.took;
    EXPECT_EQ(console.out_text(), "");
  }

  CaptureConsole console;  // a failure is passed on
  EXPECT_THROW(_with_timeout([&]() -> int { throw access::AutomationError("x"); }, 30.0, "query 'q'", console, clock),
               access::AutomationError);
}

}  // namespace
