/*
 * Turns the text of a script into typed commands and runs them in order on the client's machine.
 * Parsing finishes before anything runs: parse_script() cuts the text into lines and words, and
 * LineParser makes one variant command of each non-blank line, so a syntax error on the last line
 * stops the script before its first call. run_script() then visits each command, checking for a
 * cancel and the time cap before it starts. The line number travels with each command, so a
 * failure at run time is reported against its source line, as a parse error is.
 */
#include "host/script.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include "formats/output_target.h"
#include "host/client.h"
#include "host/duration.h"
#include "platform/pc.h"

namespace fmres::host {

ScriptError::ScriptError(size_t line, const std::string& message)
    : std::runtime_error(fmt::format("line {}: {}", line, message)), line_(line) {}

namespace {

using platform::FarPtr;

// The words are views into `text`, which must outlive them. Carriage returns count as blanks, so
// files with CRLF line ends parse alike.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') ++i;
    // Blanks at the end of a line leave `start` equal to `i`, and this test keeps them from adding
    // an empty word.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

class LineParser {
 public:
  LineParser(size_t line, const std::filesystem::path& base_dir)
      : line_(line), base_dir_(base_dir) {}

  [[noreturn]] void fail(const std::string& message) const { throw ScriptError(line_, message); }

  // Takes unsigned decimal or 0x hex and nothing else: a sign, an empty text or trailing
  // characters fail. A bare "0x" is too short for the hex branch, so it is read as decimal, stops
  // at the 'x' and is rejected.
  uint32_t number(std::string_view text, uint32_t max, std::string_view what) const {
    uint32_t value = 0;
    int base = 10;
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      base = 16;
      digits.remove_prefix(2);
    }
    const char* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, value, base);
    if (digits.empty() || ec != std::errc{} || ptr != end) {
      fail(fmt::format("bad number '{}' for {}", text, what));
    }
    // Callers narrow the result to 8 or 16 bits, and this check is what makes those casts
    // lossless. For a byte, 300 fails here, while 4294967296 already failed above because it
    // overflows 32 bits.
    if (value > max)
      fail(fmt::format("{} is out of range for {} (at most {:#x})", text, what, max));
    return value;
  }

  // Splits at the first colon. A second one ends up in the offset's text, where number() rejects
  // it.
  FarPtr address(std::string_view text) const {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) fail(fmt::format("bad address '{}': want SEG:OFF", text));
    return FarPtr{static_cast<uint16_t>(number(text.substr(0, colon), 0xFFFF, "a segment")),
                  static_cast<uint16_t>(number(text.substr(colon + 1), 0xFFFF, "an offset"))};
  }

  std::vector<uint8_t> bytes(std::span<const std::string_view> words) const {
    std::vector<uint8_t> out;
    for (auto w : words) out.push_back(static_cast<uint8_t>(number(w, 0xFF, "a byte")));
    return out;
  }

  // Needs at least one word, since it reads w[0] unchecked; parse_script() skips blank lines for
  // that reason.
  script::Command parse(std::span<const std::string_view> w) const {
    const std::string_view verb = w[0];
    const auto args = w.subspan(1);
    if (verb == "int65") return int65(args);
    if (verb == "wait") {
      if (args.size() != 1) fail("wait takes one duration, for example 'wait 250ms'");
      auto ns = parse_duration_ns(args[0]);
      if (!ns)
        fail(fmt::format("bad duration '{}': want a number and a unit (us, ms, s)", args[0]));
      return script::Wait{pit_clocks_from_nanoseconds(*ns)};
    }
    if (verb == "load") {
      if (args.size() != 2) fail("load takes an address and a file: 'load SEG:OFF FILE'");
      // An absolute file name replaces base_dir_, as the path operator `/` defines it.
      return script::Load{address(args[0]), base_dir_ / std::filesystem::path(args[1])};
    }
    if (verb == "poke" || verb == "expect") {
      if (args.size() < 2) fail(fmt::format("{} takes an address and at least one byte", verb));
      FarPtr at = address(args[0]);
      auto values = bytes(args.subspan(1));
      if (verb == "poke") return script::Poke{at, std::move(values)};
      return script::Expect{at, std::move(values)};
    }
    fail(fmt::format("unknown command '{}' (want int65, wait, load, poke or expect)", verb));
  }

 private:
  // Arguments apply from left to right onto zeroed registers, so a later one wins where they
  // overlap: `ax=0x0E01 ah=2` gives AX = 0x0201, while `ah=2 ax=0x0E01` gives 0x0E01.
  script::Command int65(std::span<const std::string_view> args) const {
    script::Int65 call;
    platform::Registers& r = call.regs;
    r = platform::Registers{};
    for (auto arg : args) {
      const size_t eq = arg.find('=');
      if (eq == std::string_view::npos) fail(fmt::format("bad argument '{}': want REG=VALUE", arg));
      const std::string_view reg = arg.substr(0, eq);
      const std::string_view value = arg.substr(eq + 1);
      if (reg == "ah") {
        r.set_ah(static_cast<uint8_t>(number(value, 0xFF, "ah")));
      } else if (reg == "al") {
        r.set_al(static_cast<uint8_t>(number(value, 0xFF, "al")));
      } else {
        uint16_t* target = reg == "ax"   ? &r.ax
                           : reg == "bx" ? &r.bx
                           : reg == "cx" ? &r.cx
                           : reg == "dx" ? &r.dx
                           : reg == "si" ? &r.si
                           : reg == "di" ? &r.di
                           : reg == "bp" ? &r.bp
                           : reg == "ds" ? &r.ds
                           : reg == "es" ? &r.es
                                         : nullptr;
        if (target == nullptr) {
          fail(fmt::format(
              "unknown register '{}' (want ah, al, ax, bx, cx, dx, si, di, bp, ds, es)", reg));
        }
        *target = static_cast<uint16_t>(number(value, 0xFFFF, reg));
      }
    }
    return call;
  }

  size_t line_;
  // Held by reference, so the directory must outlive the parser; parse_script() makes a parser for
  // one line at a time.
  const std::filesystem::path& base_dir_;
};

// Reads at most `limit` + 1 bytes, enough to tell that a file is too large without reading all of
// it (a script may name a device that never ends, such as /dev/zero).
std::vector<uint8_t> read_file(const std::filesystem::path& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(fmt::format("cannot open '{}'", path.string()));
  std::vector<uint8_t> data(limit + 1);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // A file shorter than the buffer sets the fail and end-of-file bits, which is the normal case
  // here. Only the bad bit means a read error, and gcount() then gives the real length.
  if (in.bad()) throw std::runtime_error(fmt::format("cannot read '{}'", path.string()));
  data.resize(static_cast<size_t>(in.gcount()));
  return data;
}

}  // namespace

Script parse_script(std::string_view text, const std::filesystem::path& base_dir) {
  Script script;
  size_t number = 0;
  size_t pos = 0;
  // The `<=` gives the text after the last newline a turn even when it is empty. For "a\nb" `pos`
  // goes 0, 2, 4 and the loop ends after two lines.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    // The cut comes before the split into words, so a '#' starts a comment even inside a file
    // name.
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    const auto words = split_words(line);
    if (words.empty()) continue;
    LineParser parser(number, base_dir);
    script.lines.push_back({number, parser.parse(words)});
  }
  return script;
}

bool run_script(const Script& script, Client& client, const std::atomic<bool>* cancel,
                const std::function<void()>& after_slice) {
  return run_script(script, client,
                    ScriptRunOptions{.cancel = cancel, .after_slice = after_slice}) ==
         ScriptEnd::kFinished;
}

platform::Ticks script_waits_end(const Script& script) {
  platform::Ticks end = 0;
  for (const script::Line& line : script.lines) {
    if (const auto* wait = std::get_if<script::Wait>(&line.command)) {
      end += platform::pit_clocks(wait->pit_clocks);
    }
  }
  return end;
}

ScriptEnd run_script(const Script& script, Client& client, const ScriptRunOptions& options) {
  platform::Pc& pc = client.pc();
  const std::atomic<bool>* cancel = options.cancel;
  const std::function<void()>& after_slice = options.after_slice;
  const platform::Ticks cap = options.cap;
  // Set before the first command, because the loop below shortens only waits to the cap; a service
  // call in progress is not cut short by it.
  if (cap != std::numeric_limits<platform::Ticks>::max()) {
    pc.set_interrupt_cutoff(cap);
    pc.set_observer_horizon(cap);
  }
  const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
  bool wait_cut = false;  // a wait that the cap ended early: the script did not run to its end
  // A long wait goes in slices so that a cancel is seen within emulated milliseconds; the machine
  // waits the same way in one piece or in several.
  constexpr platform::Ticks kWaitSlice =
      platform::pit_clocks(platform::pit_clocks_from_microseconds(10'000));
  for (const script::Line& line : script.lines) {
    if (cancelled()) return ScriptEnd::kCancelled;
    if (pc.now() >= cap) return ScriptEnd::kCapReached;
    try {
      std::visit(
          [&](const auto& cmd) {
            using T = std::decay_t<decltype(cmd)>;
            if constexpr (std::is_same_v<T, script::Int65>) {
              client.call_with(cmd.regs);
            } else if constexpr (std::is_same_v<T, script::Wait>) {
              const platform::Ticks wanted = pc.now() + platform::pit_clocks(cmd.pit_clocks);
              // With the clock at 990 ms and the cap at 1 s, `wait 25ms` stops at 1 s and counts
              // as cut. A wait that ends exactly on the cap does not.
              wait_cut = wanted > cap;
              const platform::Ticks end = std::min(cap, wanted);
              while (pc.now() < end && !cancelled()) {
                // A 25 ms wait goes in slices of 10, 10 and 5 ms.
                client.wait_until(std::min(end, pc.now() + kWaitSlice));
                if (after_slice) after_slice();
              }
            } else if constexpr (std::is_same_v<T, script::Load>) {
              const size_t room = platform::kAddressSpace - cmd.at.linear();
              const auto data = read_file(cmd.path, room);
              // read_file() returns one byte more than `room` when the file is too large, which is
              // how the overflow shows here.
              if (data.size() > room) {
                throw std::runtime_error(fmt::format(
                    "'{}' does not fit below 1 MiB: {} bytes are free from {:04X}:{:04X}",
                    cmd.path.string(), room, cmd.at.seg, cmd.at.off));
              }
              client.write(cmd.at, data);
            } else if constexpr (std::is_same_v<T, script::Poke>) {
              client.write(cmd.at, cmd.bytes);
            } else {
              uint32_t linear = cmd.at.linear();
              // Steps through linear addresses, so a range that runs past offset FFFF continues
              // into the next 64 KiB and does not wrap within its segment.
              for (size_t i = 0; i < cmd.bytes.size(); ++i, ++linear) {
                const uint8_t got = pc.peek(FarPtr::from_linear(linear));
                if (got != cmd.bytes[i]) {
                  throw std::runtime_error(
                      fmt::format("expected {:02X} at {:04X}:{:04X} + {}, found {:02X}",
                                  cmd.bytes[i], cmd.at.seg, cmd.at.off, i, got));
                }
              }
            }
          },
          line.command);
    } catch (const ScriptError&) {
      // Already carries its line; wrapping it again would put a second "line N:" before the
      // message.
      throw;
    } catch (const formats::BrokenPipe&) {
      throw;  // no fault of the script: the reader of an output has gone
    } catch (const std::exception& e) {
      throw ScriptError(line.number, e.what());
    }
  }
  // Checked again because a cancel during the last command's wait leaves the loop without passing
  // the check at its top.
  if (cancelled()) return ScriptEnd::kCancelled;
  return wait_cut ? ScriptEnd::kCapReached : ScriptEnd::kFinished;
}

}  // namespace fmres::host
