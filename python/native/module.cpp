// fmres._native: libfmres for Python. The package (fmres/__init__.py) builds the Pythonic API on
// these one-for-one wrappers of the C calls.
#include <fmres.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "native_machine.h"
#include "register_log.h"
#include "status_error.h"

namespace py = pybind11;
using fmres::python::MachineOptions;
using fmres::python::NativeMachine;
using fmres::python::PlayOptions;
using fmres::python::RegisterWrite;

namespace {

// fmres_convert_gm: the bytes `fmres convert` writes.
py::bytes convert_gm(const py::bytes& song, const std::optional<std::string>& bank,
                     bool percussive) {
  // The copy gives the conversion a buffer that needs no Python object behind it, so it can be
  // read while the interpreter lock is released below.
  const std::string data = song;
  fmres_gm_options options;
  fmres_gm_options_init(&options);
  // The pointer borrows from the caller's string, which outlives the call. NULL selects the
  // library's default bank, the GENMIDI of the freedoom game data.
  options.bank_path = bank ? bank->c_str() : nullptr;
  options.percussive = percussive ? 1 : 0;
  void* out = nullptr;
  size_t out_size = 0;
  // The library writes a message here when the call fails, so the text has meaning only together
  // with a failing status.
  char error[512];
  fmres_status status = FMRES_OK;
  {
    // Other Python threads run during the conversion. The inner scope ends before the status check
    // because raising an exception and building the bytes object both need the lock again; status
    // is declared outside so that it survives the scope.
    const py::gil_scoped_release released;
    status =
        fmres_convert_gm(data.data(), data.size(), &options, &out, &out_size, error, sizeof error);
  }
  // A failed conversion leaves out NULL and out_size 0, so an exception leaving from here has
  // nothing to free.
  fmres::python::check(status, error);
  // MIDI data can contain zero bytes, hence the explicit length. The constructor copies, which is
  // why the library's buffer can be released right after.
  py::bytes converted(static_cast<const char*>(out), out_size);
  fmres_free(out);
  return converted;
}

// fmres_song_info_json: what `fmres info --json` prints, with `file` as the song's name (None:
// "standard input").
std::string song_info_json(const py::bytes& song, const std::optional<std::string>& file) {
  const std::string data = song;
  char* json = nullptr;
  char error[512];
  fmres_status status = FMRES_OK;
  {
    const py::gil_scoped_release released;
    status = fmres_song_info_json(data.data(), data.size(), file ? file->c_str() : nullptr, &json,
                                  error, sizeof error);
  }
  fmres::python::check(status, error);
  // The report is zero-terminated, so its length needs no separate output; it must be copied
  // before the memory goes back to the library.
  std::string report(json);
  fmres_free(json);
  return report;
}

}  // namespace

// The name given here has to match the extension's file name, or Python's import cannot find the
// init function.
PYBIND11_MODULE(_native, module) {
  module.doc() = "libfmres, the fmres resident OPL2 music driver on its emulated PC";
  // This must run before an array of RegisterWrite is made or accepted; the fields listed become
  // the named fields of the numpy dtype.
  PYBIND11_NUMPY_DTYPE(RegisterWrite, clock, reg, value, timer, divisor);
  fmres::python::register_status_errors(module);
  module.def("version", [] { return std::string(fmres_version()); });
  module.def("emulator_names", [] { return std::string(fmres_emulator_names()); });
  // The exact rate is 14318180 / 12, about 1193181.67, rounded up here. One emulated hour is
  // 4295454000 clocks, and dividing that by 1193182 gives about 3599.999 s, so a conversion with
  // this constant drifts by about 1 ms per hour.
  module.attr("PIT_HZ") = 1193182;
  module.def("song_info_json", &song_info_json, py::arg("song"), py::arg("file"),
             "What `fmres info --json` prints of a song, as text.");
  module.def("convert_gm", &convert_gm, py::arg("song"), py::arg("bank"), py::arg("percussive"),
             "A General MIDI file converted for the driver, as `fmres convert` writes it.");
  module.def("format_register_log", &fmres::python::format_register_log, py::arg("writes"),
             "The text log lines of a take_writes() array ('TIME REG VAL', 'TIME pit DIVISOR'), as "
             "bytes.");

  py::class_<NativeMachine>(module, "NativeMachine")
      .def(py::init([](std::string emulator, int sample_rate, uint64_t io_time, bool strict_opl) {
             // The new Python object takes ownership through the unique_ptr. The options are
             // filled by position, so this order must follow the fields of MachineOptions.
             return std::make_unique<NativeMachine>(
                 MachineOptions{std::move(emulator), sample_rate, io_time, strict_opl});
           }),
           py::arg("emulator") = "nuked", py::arg("sample_rate") = 44100, py::arg("io_time") = 0,
           py::arg("strict_opl") = false)
      .def("close", &NativeMachine::close)
      .def_property_readonly("closed", &NativeMachine::closed)
      .def_property_readonly("emulator", &NativeMachine::emulator)
      .def_property_readonly("sample_rate", &NativeMachine::sample_rate)
      .def_property_readonly("channels", &NativeMachine::channels)
      .def("reset", &NativeMachine::reset)
      .def("position", &NativeMachine::position)
      .def("load_song", &NativeMachine::load_song, py::arg("song"))
      .def("load_gm_song", &NativeMachine::load_gm_song, py::arg("song"), py::arg("bank"),
           py::arg("percussive"))
      .def(
          "start",
          [](NativeMachine& self, std::optional<uint32_t> loop, uint64_t tail_us, uint64_t cap_us) {
            // The fields are filled by position, and tail_us and cap_us have the same type, so
            // swapping them would still compile. A loop of None arrives as an empty optional,
            // distinct from 0.
            self.start(PlayOptions{loop, tail_us, cap_us});
          },
          py::arg("loop"), py::arg("tail_us"), py::arg("cap_us"))
      .def("set_looping", &NativeMachine::set_looping, py::arg("on"))
      .def("set_mute", &NativeMachine::set_mute, py::arg("on"))
      .def("stop", &NativeMachine::stop)
      .def("is_playing", &NativeMachine::is_playing)
      .def("seek", &NativeMachine::seek, py::arg("frame"))
      .def("render_into", &NativeMachine::render_into, py::arg("out"))
      .def("render", &NativeMachine::render, py::arg("frames"), py::arg("as_float"))
      .def("call", &NativeMachine::call, py::arg("registers"))
      .def("wait", &NativeMachine::wait, py::arg("pit_clocks"))
      .def("poke", &NativeMachine::poke, py::arg("segment"), py::arg("offset"), py::arg("data"))
      .def("peek", &NativeMachine::peek, py::arg("segment"), py::arg("offset"), py::arg("size"))
      .def("client_memory", &NativeMachine::client_memory)
      .def("set_write_callback", &NativeMachine::set_write_callback, py::arg("callback"))
      .def("write_callback", &NativeMachine::write_callback)
      .def("set_recording", &NativeMachine::set_recording, py::arg("on"), py::arg("timer") = false)
      .def_property_readonly("recording", &NativeMachine::recording)
      .def("take_writes", &NativeMachine::take_writes);
}
