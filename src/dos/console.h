// Guest console output on its way to the host: DOS ends lines with CR LF, a host terminal or file
// with LF, so CR LF becomes '\n'. A CR on its own (a program redrawing a status line) passes
// through; one still undecided when output stops is written by flush().
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace fmres::dos {

class Console {
 public:
  explicit Console(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

  void write(std::string_view bytes) {
    if (!sink_) return;
    out_.clear();
    for (const char c : bytes) {
      if (pending_cr_) {
        pending_cr_ = false;
        if (c == '\n') {
          out_ += '\n';
          continue;
        }
        out_ += '\r';
      }
      if (c == '\r') {
        pending_cr_ = true;
      } else {
        out_ += c;
      }
    }
    if (!out_.empty()) sink_(out_);
  }
  void put(char c) { write(std::string_view(&c, 1)); }
  void flush() {
    if (pending_cr_ && sink_) sink_("\r");
    pending_cr_ = false;
  }

 private:
  std::function<void(std::string_view)> sink_;
  std::string out_;
  bool pending_cr_ = false;
};

}  // namespace fmres::dos
