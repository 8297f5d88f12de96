// The child-process facility, on small shell programs run as plain children.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnwick/common/child_process.hpp"

using namespace tarnwick;

namespace {

struct Lines {
  std::vector<std::string> out, err, channel;
};

ChildOutcome run_sh(const std::string& script, Lines& lines, double timeout = 0.0, int channel_fd = 0) {
  ChildOptions o;
  o.argv = {"/bin/sh", "-c", script};
  o.timeout_seconds = timeout;
  o.channel_fd = channel_fd;
  o.env = {{"TW_CHILD_TEST", "valeur ; avec espace"}};
  return run_child(o, [&](ChildStream s, std::string_view line) {
    (s == ChildStream::Stdout ? lines.out : s == ChildStream::Stderr ? lines.err : lines.channel).emplace_back(line);
  });
}

}  // namespace

TEST(ChildProcess, SeparatesStreamsIntoLinesAndReportsTheExitCode) {
  Lines lines;
  const ChildOutcome o = run_sh(
      "printf 'a\\nb'; printf 'e1\\n' >&2; printf 'm1\\nm2\\n' >&3; printf '%s' \"$TW_CHILD_TEST\" >&2; exit 7", lines,
      0.0, 3);
  ASSERT_TRUE(o.started) << o.start_error;
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.exit_code, 7);
  EXPECT_FALSE(o.timed_out);
  EXPECT_THAT(lines.out, ::testing::ElementsAre("a", "b"));  // last line without newline kept
  EXPECT_THAT(lines.err, ::testing::ElementsAre("e1", "valeur ; avec espace"));
  EXPECT_THAT(lines.channel, ::testing::ElementsAre("m1", "m2"));
}

TEST(ChildProcess, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  Lines lines;
  ChildOptions o;
  o.argv = {"/bin/echo", "a; echo injecte", "$(id)", "*"};
  const ChildOutcome out = run_child(o, [&](ChildStream, std::string_view l) { lines.out.emplace_back(l); });
  ASSERT_TRUE(out.started);
  EXPECT_THAT(lines.out, ::testing::ElementsAre("a; echo injecte $(id) *"));
}

TEST(ChildProcess, EndsBySignalTimeOutOrFailureToStart) {
  Lines lines;
  const ChildOutcome crashed = run_sh("kill -SEGV $$", lines);
  EXPECT_FALSE(crashed.exited);
  EXPECT_EQ(crashed.signal, SIGSEGV);
  EXPECT_EQ(signal_name(crashed.signal), "SIGSEGV");

  // A grandchild holding the output pipes is killed with its group, so the
  // time limit ends the run.
  const ChildOutcome hung = run_sh("echo debut; sleep 60 & sleep 60", lines, 0.3);
  EXPECT_TRUE(hung.timed_out);
  EXPECT_FALSE(hung.exited);
  EXPECT_EQ(hung.signal, SIGKILL);
  EXPECT_LT(hung.elapsed_s, 30.0);
  EXPECT_THAT(lines.out, ::testing::Contains("debut"));

  ChildOptions missing;
  missing.argv = {"/nonexistent/programme"};
  const ChildOutcome none = run_child(missing, [](ChildStream, std::string_view) {});
  EXPECT_FALSE(none.started);
  EXPECT_NE(none.start_error.find("/nonexistent/programme"), std::string::npos);
}
