// Any sequence of service calls and idle waits, decoded from the bytes, against a machine whose
// client holds a short song and a few timbres in its memory. After every call and every wait:
// the registers came back unchanged (the client checks that and throws RegisterFault), the
// machine did not fault, and no byte of emulated memory changed outside the places that may
// change:
//   - the registered result byte, on functions 0 and 3 (function 6 may point it anywhere);
//   - the driver's resident block (its PSP up to the end of what it kept);
//   - the caller's stack below its stack pointer, down to the bottom of the client's stack
//     (interrupt frames, the call's saved registers), never the client's data below it;
//   - the BIOS time-of-day count and midnight flag;
//   - the INT 8 vector, on functions 1 and 5.
// A result byte pointed into the interrupt vector table can wreck a vector the machine dispatches
// through (INT 8, 1Ch, 21h, 65h); a fault while such a vector holds a result byte instead of what
// it held is the client's own doing and ends the input. Any other fault fails.
//
// Each operation takes 8 bytes: kind, AH, BX, CX, DX (little-endian words). kind % 8 is 0-4 for a
// service call with AH % 18, 7 for a call with AH as it is, 5 for a wait of BX units and 6 for the
// client changing byte BX of its song to DX; for calls, (kind >> 3) & 3 replaces BX:DX by the
// song's address (1), a timbre's (2, DX picks which) or the client's own result byte (3).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/boot.h"
#include "host/client.h"
#include "platform/devices/machine_fault.h"
#include "platform/pc.h"
#include "service/resident_driver.h"
#include "service_api/service_calls.h"
#include "support/smf_builder.h"

namespace {

using fmres::platform::FarPtr;
using fmres::platform::Ticks;
using fmres::service::function_number;
using fmres::service::ServiceFunction;

constexpr uint32_t kIvtEnd = 0x400;
constexpr uint32_t kInt8Slot = 8 * 4;
// The vectors the machine dispatches through: the timer, the BIOS user tick, DOS and the service.
constexpr std::array<uint8_t, 4> kDispatchedVectors = {0x08, 0x1C, 0x21,
                                                       fmres::service::kServiceInterrupt};
// The client's stack: 4096 bytes above its 16 bytes of data (host::Client's program image).
constexpr uint32_t kClientDataBytes = 16, kClientStackBytes = 4096;
constexpr size_t kOpBytes = 8;
constexpr size_t kMaxOps = 96;
constexpr Ticks kPitPerWaitUnit = 18;  // a wait of BX units lasts up to about 1 s
constexpr Ticks kEmulatedBudget = fmres::platform::pit_clocks(20ull * 1'193'182);

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_service: %s\n", what.c_str());
  std::abort();
}

// Twelve timbres of varied parameters, 56 bytes each.
std::vector<uint8_t> make_timbres() {
  std::vector<uint8_t> bytes;
  for (uint8_t t = 0; t < 12; ++t) {
    for (uint8_t w = 0; w < 28; ++w) {
      const auto word = static_cast<uint16_t>((t * 37 + w * 11) % (t < 6 ? 16 : 0x10000));
      bytes.push_back(static_cast<uint8_t>(word));
      bytes.push_back(static_cast<uint8_t>(word >> 8));
    }
  }
  return bytes;
}

class Harness {
 public:
  Harness() : booted_(fmres::host::boot_with_driver()), pc_(booted_.pc.get()) {
    resident_begin_ = uint32_t{booted_.resident.psp} * 16;
    resident_end_ = uint32_t{booted_.resident_end} * 16;
    client_ = std::make_unique<fmres::host::Client>(*pc_);
    song_ = client_->free_area();
    const fmres::testing::Bytes song = fmres::testing::two_channel_song();
    song_size_ = static_cast<uint32_t>(song.size());
    client_->write(song_, song);
    timbres_ = song_.advanced(song_size_ + 16);
    client_->write(timbres_, make_timbres());
    // The client's data segment starts with its result byte; its stack follows its data.
    stack_bottom_ = client_->result_address().linear() + kClientDataBytes;
    stack_top_ = stack_bottom_ + kClientStackBytes;
    pc_->set_interrupt_cutoff(pc_->now() + kEmulatedBudget);
    budget_end_ = pc_->now() + kEmulatedBudget;
    snapshot_.resize(fmres::platform::kAddressSpace);
  }

  // Runs one operation; false ends the input.
  bool run(const uint8_t* op) {
    const uint8_t kind = op[0];
    const auto word = [op](int at) { return static_cast<uint16_t>(op[at] | op[at + 1] << 8); };
    const uint16_t bx = word(2), cx = word(4), dx = word(6);
    switch (kind % 8) {
      case 5:
        return wait(Ticks{bx} * kPitPerWaitUnit);
      case 6:  // the client changes a byte of its song (it should not, but it may)
        pc_->poke(song_.advanced(bx % song_size_), static_cast<uint8_t>(dx));
        return true;
      default: {
        const uint8_t ah = kind % 8 == 7
                               ? op[1]
                               : static_cast<uint8_t>(op[1] % (fmres::service::kLastFunction + 1));
        fmres::host::ServiceCall call{.ah = ah, .bx = bx, .cx = cx, .dx = dx};
        switch ((kind >> 3) & 3) {
          case 1:
            call.bx = song_.seg, call.dx = song_.off;
            break;
          case 2: {
            const FarPtr t = timbres_.advanced(56u * (dx % 12));
            call.bx = t.seg, call.dx = t.off;
            break;
          }
          case 3:
            call.bx = client_->result_address().seg, call.dx = client_->result_address().off;
            break;
          default:
            break;
        }
        return service_call(call);
      }
    }
  }

 private:
  bool service_call(const fmres::host::ServiceCall& call) {
    take_snapshot();
    const uint32_t result = booted_.driver->result_address().linear();
    if (call.ah == function_number(ServiceFunction::kResetCard) ||
        call.ah == function_number(ServiceFunction::kQueryPlaying)) {
      // Set before the call: a timer tick that comes after the driver has written the result and
      // before the call returns is already dispatched through the vector it wrote.
      if (result_in_ivt(result)) wrecked_.push_back({result, pc_->memory().bytes()[result]});
      allowed_result_ = result;
    }
    try {
      client_->call(call);
    } catch (const fmres::platform::MachineFault& e) {
      return tolerate(e);
    } catch (const std::exception& e) {
      fail(std::string("service call AH=") + std::to_string(call.ah) + ": " + e.what());
    }
    check_changes(call.ah == function_number(ServiceFunction::kInstallTimer) ||
                      call.ah == function_number(ServiceFunction::kRemoveTimer),
                  "service call AH=" + std::to_string(call.ah));
    allowed_result_.reset();
    return true;
  }

  bool wait(Ticks pit_clocks) {
    if (pc_->now() >= budget_end_) return false;
    take_snapshot();
    try {
      client_->wait(std::min(fmres::platform::pit_clocks(pit_clocks), budget_end_ - pc_->now()));
    } catch (const fmres::platform::MachineFault& e) {
      return tolerate(e);
    } catch (const std::exception& e) {
      fail(std::string("wait: ") + e.what());
    }
    check_changes(false, "wait");
    return true;
  }

  static bool result_in_ivt(uint32_t linear) { return linear < kIvtEnd; }

  // True while a result byte sits in a dispatched vector in place of the byte it replaced.
  bool dispatched_vector_wrecked() const {
    const auto memory = pc_->memory().bytes();
    for (const WreckedByte& w : wrecked_) {
      const bool dispatched = std::any_of(kDispatchedVectors.begin(), kDispatchedVectors.end(),
                                          [&](uint8_t v) { return w.linear / 4 == v; });
      if (dispatched && memory[w.linear] != w.before) return true;
    }
    return false;
  }

  bool tolerate(const fmres::platform::MachineFault& e) {
    if (!dispatched_vector_wrecked()) fail(std::string("machine fault: ") + e.what());
    return false;
  }

  void take_snapshot() {
    const auto bytes = pc_->memory().bytes();
    std::copy(bytes.begin(), bytes.end(), snapshot_.begin());
  }

  bool allowed(uint32_t linear, bool int8_vector_may_change) const {
    if (allowed_result_ && linear == *allowed_result_) return true;
    if (linear >= resident_begin_ && linear < resident_end_) return true;
    // What a call pushes lies below the stack pointer it returns with (the top of the stack).
    if (linear >= stack_bottom_ && linear < stack_top_) return true;
    const uint32_t tod = fmres::platform::kTimeOfDay.linear();
    if (linear >= tod && linear <= fmres::platform::kMidnightFlag.linear()) return true;
    return int8_vector_may_change && linear >= kInt8Slot && linear < kInt8Slot + 4;
  }

  void check_changes(bool int8_vector_may_change, const std::string& what) {
    const auto current = pc_->memory().bytes();
    if (std::memcmp(snapshot_.data(), current.data(), current.size()) == 0) return;
    for (uint32_t at = 0; at < current.size(); ++at) {
      if (snapshot_[at] != current[at] && !allowed(at, int8_vector_may_change)) {
        char message[160];
        std::snprintf(message, sizeof message, "%s changed memory at %05X (%02X -> %02X)",
                      what.c_str(), at, snapshot_[at], current[at]);
        fail(message);
      }
    }
  }

  fmres::host::BootedPc booted_;
  fmres::platform::Pc* pc_;  // booted_'s
  std::unique_ptr<fmres::host::Client> client_;
  uint32_t resident_begin_ = 0, resident_end_ = 0;
  FarPtr song_{}, timbres_{};
  uint32_t song_size_ = 0;
  Ticks budget_end_ = 0;
  std::optional<uint32_t> allowed_result_;
  uint32_t stack_bottom_ = 0, stack_top_ = 0;
  // Result bytes registered in the interrupt vector table, with what each replaced.
  struct WreckedByte {
    uint32_t linear;
    uint8_t before;
  };
  std::vector<WreckedByte> wrecked_;
  std::vector<uint8_t> snapshot_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness harness;
  const size_t ops = std::min(size / kOpBytes, kMaxOps);
  for (size_t i = 0; i < ops; ++i) {
    if (!harness.run(data + i * kOpBytes)) break;
  }
  return 0;
}
