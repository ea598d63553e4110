// The text register log's lines, "TIME REG VAL" (TIME in whole PIT clocks since power-on, REG and
// VAL two upper-case hex digits) and "TIME pit DIVISOR" for a timer reload, made here because a
// Python loop over a song's hundreds of thousands of writes would cost a good share of its render.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace fmres::python {

// `writes` is an array of NativeMachine::take_writes()'s dtype.
pybind11::bytes format_register_log(const pybind11::array& writes);

}  // namespace fmres::python
