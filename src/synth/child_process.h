// A child process forked for one job, which talks to this one over a channel of its own: a pipe
// that carries the child's reply, or a socket pair for a conversation both ways. The emulators
// that keep process-wide state run in such children, so that each starts as in a fresh process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace fmres::synth {

// Writes all of `data` to `fd`, going on after signals; false once the reader has gone. For the
// replies that child processes send their parent over a pipe.
bool write_all(int fd, const void* data, size_t size);

// Called first in a forked child that talks to its parent over `fd`. Closes every other descriptor
// past standard error: a channel end inherited from a sibling child would keep that sibling's
// parent from ever seeing its end. Blocks `signals`, which are the parent's to handle (it ends the
// child by closing the channel or through a flag the child polls).
void keep_only_channel(int fd, std::initializer_list<int> blocked_signals = {});

class ChildProcess {
 public:
  enum class Channel : uint8_t {
    kPipe,        // the child writes, this process reads
    kSocketPair,  // both ways
  };

  // Forks a child that runs `job` with its end of the channel. The job ends the child itself,
  // with _exit (the exit handlers belong to this process); one that returns ends it with status 1.
  // When the child cannot be started, throws std::runtime_error "cannot start WHAT: REASON".
  ChildProcess(Channel channel, std::string_view what, const std::function<void(int fd)>& job);
  // Closes the channel and waits for the child, unless wait() has done so.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // This process's end of the channel.
  int fd() const { return fd_; }

  // Reads what the child sends until `complete` finds it whole, or else until the channel's end
  // (the child has gone, or closed its end). `while_waiting`, when given, runs before every read
  // and at least every 50 ms while the child works.
  std::string read_reply(const std::function<bool(const std::string&)>& complete = {},
                         const std::function<void()>& while_waiting = {});

  // Closes the channel and waits for the child to end; its wait status.
  int wait();

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
  bool waited_ = false;
  int status_ = 0;
};

}  // namespace fmres::synth
