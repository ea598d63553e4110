// The child-process helper behind every emulator that runs in a process of its own: what the
// child sends comes back whole, the reader stops at a complete reply even while the channel stays
// open, and the child's end (its exit status, a signal) is reported.
#include "synth/child_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace fmres::synth {
namespace {

TEST(ChildProcessTest, ReadsThePipeToItsEndAndReportsTheExitStatus) {
  const std::string message(10'000, 'x');  // more than one read's worth
  ChildProcess child(ChildProcess::Channel::kPipe, "a test process", [&](int fd) {
    write_all(fd, message.data(), message.size());
    ::_exit(7);
  });
  EXPECT_EQ(child.read_reply(), message);
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(child.wait(), status);  // waited once; asked again, the same answer
}

TEST(ChildProcessTest, StopsAtACompleteReplyWhileTheChildLivesOn) {
  // The child answers, then waits for this end to close: only a reader that stops at the
  // complete reply ever gets to close it.
  ChildProcess child(ChildProcess::Channel::kSocketPair, "a test process", [](int fd) {
    write_all(fd, "ok", 2);
    char byte = 0;
    while (::read(fd, &byte, 1) > 0) {
    }
    ::_exit(3);
  });
  int waits = 0;
  const std::string reply =
      child.read_reply([](const std::string& got) { return got.size() >= 2; }, [&] { ++waits; });
  EXPECT_EQ(reply, "ok");
  EXPECT_GE(waits, 1);
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(ChildProcessTest, AJobThatReturnsEndsTheChildWithStatusOne) {
  ChildProcess child(ChildProcess::Channel::kPipe, "a test process", [](int) {});
  EXPECT_EQ(child.read_reply(), "");
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(ChildProcessTest, AChildThatDiesIsSeenToDie) {
  ChildProcess child(ChildProcess::Channel::kPipe, "a test process", [](int) { ::raise(SIGKILL); });
  EXPECT_EQ(child.read_reply(), "");
  const int status = child.wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

}  // namespace
}  // namespace fmres::synth
