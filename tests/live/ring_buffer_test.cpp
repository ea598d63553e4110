// The ring between the machine's thread and the audio device: order, wrap-around, partial
// transfers, the running totals the machine is locked to, and one producer racing one consumer.
#include "live/ring_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fmres::live {
namespace {

// Frame i of a stream carries the value i in every channel, so order and tearing both show.
std::vector<int16_t> frames_from(int first, size_t count, int channels) {
  std::vector<int16_t> out;
  for (size_t i = 0; i < count; ++i) {
    for (int c = 0; c < channels; ++c)
      out.push_back(static_cast<int16_t>(first + static_cast<int>(i)));
  }
  return out;
}

struct TransferCase {
  const char* name;
  size_t capacity;
  int channels;
  // Alternating: frames offered to write(), frames asked of read(); the expected counts.
  std::vector<std::pair<size_t, size_t>> steps;
  std::vector<std::pair<size_t, size_t>> expected;
};

class RingTransfer : public testing::TestWithParam<TransferCase> {};

TEST_P(RingTransfer, KeepsOrderAcrossWrapsAndPartialTransfers) {
  const TransferCase& c = GetParam();
  AudioRing ring(c.capacity, c.channels);
  int next_written = 0, next_read = 0;
  uint64_t total_written = 0, total_read = 0;
  for (size_t s = 0; s < c.steps.size(); ++s) {
    const auto [offer, ask] = c.steps[s];
    const auto in = frames_from(next_written, offer, c.channels);
    const size_t wrote = ring.write(in.data(), offer);
    EXPECT_EQ(wrote, c.expected[s].first) << "step " << s;
    next_written += static_cast<int>(wrote);
    total_written += wrote;

    std::vector<int16_t> out(ask * static_cast<size_t>(c.channels) + 1, -1);
    const size_t got = ring.read(out.data(), ask);
    EXPECT_EQ(got, c.expected[s].second) << "step " << s;
    EXPECT_EQ(out,
              [&] {
                auto want = frames_from(next_read, got, c.channels);
                want.resize(out.size(), -1);  // nothing written past what was read
                return want;
              }())
        << "step " << s;
    next_read += static_cast<int>(got);
    total_read += got;
    EXPECT_EQ(ring.frames_written(), total_written);
    EXPECT_EQ(ring.frames_read(), total_read);
    EXPECT_EQ(ring.readable(), total_written - total_read);
    EXPECT_EQ(ring.writable(), c.capacity - ring.readable());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RingTransfer,
    testing::Values(
        TransferCase{"FillThenDrain", 4, 1, {{4, 0}, {0, 4}}, {{4, 0}, {0, 4}}},
        TransferCase{
            "WriteBeyondRoomIsCut", 4, 2, {{6, 0}, {3, 1}, {0, 9}}, {{4, 0}, {0, 1}, {0, 3}}},
        TransferCase{"ReadFromEmpty", 3, 1, {{0, 2}}, {{0, 0}}},
        TransferCase{"WrapsManyTimes",
                     5,
                     2,
                     {{3, 2}, {4, 4}, {4, 3}, {5, 5}, {2, 9}},
                     {{3, 2}, {4, 4}, {4, 3}, {3, 5}, {2, 2}}},
        TransferCase{"OneFrameRing", 1, 1, {{2, 1}, {1, 0}, {1, 1}}, {{1, 1}, {1, 0}, {0, 1}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(AudioRing, RejectsWhatItCannotCarry) {
  EXPECT_THROW(AudioRing(0, 1), std::invalid_argument);
  EXPECT_THROW(AudioRing(16, 0), std::invalid_argument);
  EXPECT_THROW(AudioRing(16, 3), std::invalid_argument);
}

// A producer and a consumer on two threads, with block sizes that do not divide the capacity:
// every frame arrives once, in order, whole.
TEST(AudioRing, OneProducerOneConsumerLoseNothing) {
  constexpr int kChannels = 2;
  constexpr int kFrames = 100'000;
  AudioRing ring(97, kChannels);
  std::thread producer([&] {
    int next = 0;
    while (next < kFrames) {
      const size_t want = std::min<size_t>(13, static_cast<size_t>(kFrames - next));
      const auto block = frames_from(next, want, kChannels);
      const size_t wrote = ring.write(block.data(), want);
      if (wrote == 0) std::this_thread::yield();
      next += static_cast<int>(wrote);
    }
  });
  int expected = 0;
  bool in_order = true;
  std::vector<int16_t> block(29 * kChannels);
  while (expected < kFrames && in_order) {
    const size_t got = ring.read(block.data(), 29);
    if (got == 0) std::this_thread::yield();
    for (size_t i = 0; i < got * kChannels; ++i) {
      in_order =
          in_order && block[i] == static_cast<int16_t>(expected + static_cast<int>(i / kChannels));
    }
    expected += static_cast<int>(got);
  }
  producer.join();
  EXPECT_TRUE(in_order) << "frame " << expected;
  EXPECT_EQ(ring.frames_read(), static_cast<uint64_t>(kFrames));
}

// The live sink waits for room; once abandoned it drops what does not fit instead.
TEST(RingSink, WaitsForTheConsumerUntilAbandoned) {
  AudioRing ring(8, 1);
  RingSink sink(ring);
  const auto frames = frames_from(0, 20, 1);
  std::thread consumer([&] {
    std::vector<int16_t> out(20);
    size_t got = 0;
    while (got < 20) got += ring.read(out.data() + got, 20 - got);
    EXPECT_EQ(out, frames);
  });
  sink.write(frames.data(), 20);  // more than the ring holds: returns once all went through
  consumer.join();
  EXPECT_EQ(sink.dropped_frames(), 0u);

  sink.abandon();
  sink.write(frames.data(), 20);
  EXPECT_EQ(ring.readable(), 8u);
  EXPECT_EQ(sink.dropped_frames(), 12u);
}

}  // namespace
}  // namespace fmres::live
