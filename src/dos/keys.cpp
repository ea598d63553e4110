/*
 * Turns key names and terminal bytes into BIOS key words, scan code in the high byte and ASCII in
 * the low, and serves them through two key sources. ScheduledKeys walks a time-sorted list with
 * one index. TerminalKeys gathers raw bytes in pending_, decodes them into keys_ and hands those
 * out from the front. In both, peek() leaves the key in place, so a reader must call take() to get
 * to the next one.
 */
#include "dos/keys.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace fmres::dos {

namespace {

// Scan codes of the US keyboard for the printable ASCII characters 0x20-0x7E.
constexpr std::array<uint8_t, 95> kScanCodes = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34,
    0x35,  // space ! " # $ % & ' ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,  // 0-9
    0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, 0x03,                    // : ; < = > ? @
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // A-Z
    0x1A, 0x2B, 0x1B, 0x07, 0x0C, 0x29,                                // [ \ ] ^ _ `
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // a-z
    0x1A, 0x2B, 0x1B, 0x29,                                            // { | } ~
};

struct NamedKey {
  std::string_view name;
  uint16_t key;
};

// Names must be lower case, since key_from_name lowers its input before comparing. Keys without an
// ASCII value have a zero low byte, such as up at 4800h.
constexpr std::array<NamedKey, 26> kNamedKeys = {{
    {"space", 0x3920}, {"comma", 0x332C},     {"enter", 0x1C0D}, {"esc", 0x011B},
    {"tab", 0x0F09},   {"backspace", 0x0E08}, {"up", 0x4800},    {"down", 0x5000},
    {"left", 0x4B00},  {"right", 0x4D00},     {"home", 0x4700},  {"end", 0x4F00},
    {"pgup", 0x4900},  {"pgdn", 0x5100},      {"ins", 0x5200},   {"del", 0x5300},
    {"f1", 0x3B00},    {"f2", 0x3C00},        {"f3", 0x3D00},    {"f4", 0x3E00},
    {"f5", 0x3F00},    {"f6", 0x4000},        {"f7", 0x4100},    {"f8", 0x4200},
    {"f9", 0x4300},    {"f10", 0x4400},
}};

// Ctrl + letter: ASCII 1-26 with the letter's scan code.
uint16_t ctrl_key(char letter) {
  const auto index = static_cast<std::size_t>(letter - 'a');
  // The letters start at 'a' - 20h in the scan code table: for 'c', index 2 finds 2Eh and the key
  // is 2E03h.
  return static_cast<uint16_t>((kScanCodes['a' - 0x20 + index] << 8) | (index + 1));
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

uint16_t key_from_ascii(uint8_t c) {
  // These codes are tested before the Ctrl range because CR, LF, BS and TAB lie within 1-26 and
  // would otherwise come out as Ctrl-M, J, H and I.
  if (c == '\r' || c == '\n') return 0x1C0D;
  if (c == 0x7F || c == 0x08) return 0x0E08;
  if (c == 0x1B) return 0x011B;
  if (c == '\t') return 0x0F09;
  if (c >= 1 && c <= 26) return ctrl_key(static_cast<char>('a' + c - 1));
  if (c >= 0x20 && c < 0x7F) return static_cast<uint16_t>((kScanCodes[c - 0x20] << 8) | c);
  return c;  // other bytes (e.g. a UTF-8 sequence) arrive as ASCII with no scan code
}

std::optional<uint16_t> key_from_name(std::string_view name) {
  // Single characters are handled before lowering, so "Q" keeps its ASCII 51h.
  if (name.size() == 1) {
    const auto c = static_cast<uint8_t>(name[0]);
    if (c >= 0x20 && c < 0x7F) return key_from_ascii(c);
    return std::nullopt;
  }
  const std::string wanted = lower(name);
  for (const NamedKey& key : kNamedKeys) {
    if (key.name == wanted) return key.key;
  }
  if (wanted.size() == 6 && wanted.starts_with("ctrl-") && wanted[5] >= 'a' && wanted[5] <= 'z') {
    return ctrl_key(wanted[5]);
  }
  return std::nullopt;
}

ScheduledKeys::ScheduledKeys(std::vector<Press> presses) : presses_(std::move(presses)) {
  // peek() looks at one entry only, so the list must be in time order.
  std::stable_sort(presses_.begin(), presses_.end(),
                   [](const Press& a, const Press& b) { return a.at < b.at; });
}

std::optional<uint16_t> ScheduledKeys::peek(platform::Ticks now) {
  // A press is due from its own tick onwards and waits there until taken, however late the reader
  // looks.
  if (next_ == presses_.size() || presses_[next_].at > now) return std::nullopt;
  return presses_[next_].key;
}

void ScheduledKeys::take() {
  if (next_ < presses_.size()) ++next_;
}

platform::Ticks ScheduledKeys::next_key_time() const {
  return next_ == presses_.size() ? platform::Pc::kNever : presses_[next_].at;
}

void TerminalKeys::read_available() {
  pollfd request{fd_, POLLIN, 0};
  while (poll(&request, 1, 0) > 0 && (request.revents & POLLIN) != 0) {
    char buffer[64];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    // End of file can leave the descriptor readable, so without this exit the loop would spin.
    if (n <= 0) break;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  // ESC [ A-D, ESC O P-S and the like; a lone ESC is the Esc key.
  while (!pending_.empty()) {
    if (pending_[0] == 0x1B && pending_.size() >= 3 && (pending_[1] == '[' || pending_[1] == 'O')) {
      static constexpr std::array<std::pair<char, uint16_t>, 10> kFinal = {{
          {'A', 0x4800},
          {'B', 0x5000},
          {'C', 0x4D00},
          {'D', 0x4B00},
          {'H', 0x4700},
          {'F', 0x4F00},
          {'P', 0x3B00},
          {'Q', 0x3C00},
          {'R', 0x3D00},
          {'S', 0x3E00},
      }};
      // Parameter bytes lie below 40h and are skipped: ESC [ 1 ; 5 A ends at 'A' and gives plain
      // Up. A sequence whose final byte is not in the table is dropped whole.
      std::size_t end = 2;
      while (end < pending_.size() && !(pending_[end] >= 0x40 && pending_[end] <= 0x7E)) ++end;
      if (end == pending_.size()) break;  // the rest of the sequence is still on its way
      for (const auto& [final_byte, key] : kFinal) {
        if (pending_[end] == final_byte) keys_.push_back(key);
      }
      pending_.erase(0, end + 1);
      continue;
    }
    keys_.push_back(key_from_ascii(static_cast<uint8_t>(pending_[0])));
    pending_.erase(0, 1);
  }
}

std::optional<uint16_t> TerminalKeys::peek(platform::Ticks) {
  // The terminal is read only once the decoded keys have run out, which keeps keys in typing
  // order.
  if (keys_.empty()) read_available();
  if (keys_.empty()) return std::nullopt;
  return keys_.front();
}

void TerminalKeys::take() {
  if (!keys_.empty()) keys_.pop_front();
}

}  // namespace fmres::dos
