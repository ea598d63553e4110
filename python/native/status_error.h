// A failed library call as a C++ exception, turned into the Python exception of its status
// (fmres.errors) by the translator the module registers.
#pragma once

#include <fmres.h>
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

namespace fmres::python {

class StatusError : public std::runtime_error {
 public:
  StatusError(fmres_status status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  fmres_status status() const { return status_; }

 private:
  fmres_status status_;
};

// Throws StatusError with `message` (the handle's) unless `status` is FMRES_OK.
void check(fmres_status status, const char* message);

// Maps StatusError to fmres.errors.<class for the status>, carrying the library's message.
void register_status_errors(pybind11::module_& module);

}  // namespace fmres::python
