/*
 * Wraps one libfmres machine for use from several Python threads. Public methods that use the
 * machine release the GIL first and take mutex_ second, so a thread waiting for the mutex never
 * blocks a write callback that needs the GIL. check_call() turns a bad status into an exception;
 * where rethrow_callback_error() follows, it raises what the callback threw meanwhile. Python data
 * is read before the GIL goes, and results are built once it is back.
 */
#include "native_machine.h"

#include <array>
#include <cstring>
#include <vector>

#include "status_error.h"

namespace fmres::python {
namespace py = pybind11;

namespace {

// Frames pulled per library call when rendering to the end: large enough that the call costs
// nothing against the synthesis, small enough to stay in cache.
constexpr size_t kBlockFrames = 16384;

std::string bytes_of(const py::bytes& bytes) {
  return std::string(bytes);
}

}  // namespace

// emulator_ is set first because c_options points at its text. No lock is needed, since no other
// thread can know the object yet.
NativeMachine::NativeMachine(const MachineOptions& options) : emulator_(options.emulator) {
  fmres_machine_options c_options;
  fmres_machine_options_init(&c_options);
  c_options.emulator = emulator_.c_str();
  c_options.sample_rate = options.sample_rate;
  c_options.io_time = options.io_time;
  c_options.strict_opl = options.strict_opl ? 1 : 0;
  // Starts zeroed, so when the library leaves no message check() falls back to the status name.
  std::array<char, 512> error{};
  fmres_status status;
  {
    const py::gil_scoped_release released;
    status = fmres_create(&c_options, &machine_, error.data(), error.size());
  }
  check(status, error.data());
  // The machine holds an emulator claim: a constructor that throws must give it back itself.
  status = fmres_audio_format(machine_, &sample_rate_, &channels_);
  if (status != FMRES_OK) {
    const std::string message = fmres_error(machine_);
    fmres_destroy(machine_);
    machine_ = nullptr;
    check(status, message.c_str());
  }
}

// Nothing else can hold the object while it is destroyed, so no lock and no GIL release.
NativeMachine::~NativeMachine() {
  fmres_destroy(machine_);
}

// Waits for a call running on another thread. The null pointer then makes closed() true and later
// calls throw from handle().
void NativeMachine::close() {
  const py::gil_scoped_release released;
  const std::lock_guard lock(mutex_);
  fmres_destroy(machine_);
  machine_ = nullptr;
  started_ = false;
}

// Call with mutex_ held, so that close() on another thread cannot destroy the machine between this
// test and the use of the pointer.
fmres_machine* NativeMachine::handle() {
  if (machine_ == nullptr) throw StatusError(FMRES_ERR_INVALID_ARGUMENT, "the machine is closed");
  return machine_;
}

// Needs mutex_, because the message is read from the machine after the call and another thread's
// call could come between.
void NativeMachine::check_call(fmres_status status) {
  // A failed call raises its own error; an exception its callback raised on the way is dropped
  // with it, so that it never surfaces on a later, unrelated call.
  if (status != FMRES_OK) observer_.discard_callback_error();
  check(status, fmres_error(machine_));
}

void NativeMachine::reset() {
  const py::gil_scoped_release released;
  const std::lock_guard lock(mutex_);
  check_call(fmres_reset(handle()));
  // Reached only when the reset succeeded; from here render() without a frame count is refused
  // until the next start().
  started_ = false;
}

py::tuple NativeMachine::position() {
  uint64_t clocks = 0;
  uint64_t frames = 0;
  {
    const py::gil_scoped_release released;
    const std::lock_guard lock(mutex_);
    check_call(fmres_position(handle(), &clocks, &frames));
  }
  return py::make_tuple(clocks, frames);
}

void NativeMachine::load_song(py::bytes song) {
  const std::string data = bytes_of(song);
  const py::gil_scoped_release released;
  const std::lock_guard lock(mutex_);
  check_call(fmres_load_song(handle(), data.data(), data.size()));
}

void NativeMachine::load_gm_song(py::bytes song, std::optional<std::string> bank, bool percussive) {
  const std::string data = bytes_of(song);
  fmres_gm_options options;
  fmres_gm_options_init(&options);
  // Points into the bank parameter, which outlives the call.
  options.bank_path = bank ? bank->c_str() : nullptr;
  options.percussive = percussive ? 1 : 0;
  const py::gil_scoped_release released;
  const std::lock_guard lock(mutex_);
  check_call(fmres_load_gm_song(handle(), data.data(), data.size(), &options));
}

void NativeMachine::start(const PlayOptions& options) {
  fmres_play_options c_options;
  fmres_play_options_init(&c_options);
  // A loop of 3 gives looping 1 and plays 3; no loop gives 0 and 0.
  c_options.looping = options.loop ? 1 : 0;
  c_options.plays = options.loop.value_or(0);
  c_options.tail_us = options.tail_us;
  c_options.cap_us = options.cap_us;
  const py::gil_scoped_release released;
  const std::lock_guard lock(mutex_);
  check_call(fmres_start(handle(), &c_options));
  // Set before the rethrow: the song has started even if the write callback raised on the way.
  started_ = true;
  observer_.rethrow_callback_error();
}

void NativeMachine::set_looping(bool on) {
  const py::gil_scoped_release released;
  const std::lock_guard lock(mutex_);
  check_call(fmres_set_looping(handle(), on ? 1 : 0));
  observer_.rethrow_callback_error();
}

void NativeMachine::set_mute(bool on) {
  const py::gil_scoped_release released;
  const std::lock_guard lock(mutex_);
  check_call(fmres_set_mute(handle(), on ? 1 : 0));
  observer_.rethrow_callback_error();
}

void NativeMachine::stop() {
  const py::gil_scoped_release released;
  const std::lock_guard lock(mutex_);
  check_call(fmres_stop(handle()));
  observer_.rethrow_callback_error();
}

py::tuple NativeMachine::is_playing() {
  int playing = 0;
  int finished = 0;
  {
    const py::gil_scoped_release released;
    const std::lock_guard lock(mutex_);
    check_call(fmres_is_playing(handle(), &playing, &finished));
  }
  return py::make_tuple(playing != 0, finished != 0);
}

void NativeMachine::seek(uint64_t frame) {
  const py::gil_scoped_release released;
  const std::lock_guard lock(mutex_);
  check_call(fmres_seek(handle(), frame));
  observer_.rethrow_callback_error();
}

// The caller holds mutex_, has released the GIL and provides room for frame_count frames of
// channels_ samples each. If the write callback raised, its exception replaces the count, although
// frames may already be written.
size_t NativeMachine::pull(void* frames, size_t frame_count, bool as_float) {
  size_t written = 0;
  const fmres_status status =
      as_float ? fmres_render_f32(handle(), static_cast<float*>(frames), frame_count, &written)
               : fmres_render_s16(handle(), static_cast<int16_t*>(frames), frame_count, &written);
  check_call(status);
  observer_.rethrow_callback_error();
  return written;
}

// Renders straight into the caller's array. The by-value handle keeps it alive while the GIL is
// released; the checks and the data pointer come first because they touch the Python object.
size_t NativeMachine::render_into(py::array out) {
  const bool as_float = py::isinstance<py::array_t<float>>(out);
  if (!as_float && !py::isinstance<py::array_t<int16_t>>(out)) {
    throw py::type_error("render_into takes an int16 or float32 array");
  }
  if (!(out.flags() & py::array::c_style) || !out.writeable()) {
    throw py::value_error("render_into takes a writable C-contiguous array");
  }
  // With two channels, shape (1024, 2) gives 1024 frames and (2048,) is refused; one channel
  // accepts (n, 1) and (n,). ndim is tested first because shape(1) throws on a 1-D array.
  const bool framed = out.ndim() == 2 && out.shape(1) == channels_;
  if (!framed && !(out.ndim() == 1 && channels_ == 1)) {
    throw py::value_error("render_into takes an array of shape (frames, " +
                          std::to_string(channels_) + ")");
  }
  const auto frame_count = static_cast<size_t>(out.shape(0));
  void* data = out.mutable_data();
  const py::gil_scoped_release released;
  const std::lock_guard lock(mutex_);
  return pull(data, frame_count, as_float);
}

// Gathers samples in a plain vector with the GIL released, as the length may be unknown until the
// run ends, then copies them into a NumPy array.
py::array NativeMachine::render(std::optional<size_t> frames, bool as_float) {
  const size_t sample_size = as_float ? sizeof(float) : sizeof(int16_t);
  const auto frame_size = static_cast<size_t>(channels_) * sample_size;
  std::vector<unsigned char> samples;
  {
    const py::gil_scoped_release released;
    const std::lock_guard lock(mutex_);
    // Without a started song the stream never ends: there is no "everything" to pull.
    if (!frames && !started_) {
      throw StatusError(FMRES_ERR_NO_SONG,
                        "no song started: say how many frames to render from the idle machine");
    }
    size_t total = 0;
    // For 40000 frames the pulls ask for 16384, 16384 and 7232. Without a count, full blocks are
    // pulled until one comes back short: a run of exactly 32768 frames takes a third pull that
    // returns 0. A count of 0 gives an empty array.
    while (!frames || total < *frames) {
      const size_t want = frames ? std::min(kBlockFrames, *frames - total) : kBlockFrames;
      samples.resize((total + want) * frame_size);
      const size_t got = pull(samples.data() + total * frame_size, want, as_float);
      total += got;
      if (got < want) break;
    }
    samples.resize(total * frame_size);
  }
  const auto total = static_cast<py::ssize_t>(samples.size() / frame_size);
  py::array out = as_float ? py::array(py::array_t<float>({total, py::ssize_t{channels_}}))
                           : py::array(py::array_t<int16_t>({total, py::ssize_t{channels_}}));
  if (!samples.empty()) std::memcpy(out.mutable_data(), samples.data(), samples.size());
  return out;
}

// Registers missing from the dict start at 0, other keys are ignored, and a value outside 0 to
// 65535 fails the cast before the machine is touched. One struct carries the registers in and out.
py::dict NativeMachine::call(const py::dict& registers) {
  fmres_registers regs{};
  const auto field = [&registers](const char* name) -> uint16_t {
    return registers.contains(name) ? registers[name].cast<uint16_t>() : uint16_t{0};
  };
  regs.ax = field("ax");
  regs.bx = field("bx");
  regs.cx = field("cx");
  regs.dx = field("dx");
  regs.si = field("si");
  regs.di = field("di");
  regs.bp = field("bp");
  regs.ds = field("ds");
  regs.es = field("es");
  regs.flags = field("flags");
  {
    const py::gil_scoped_release released;
    const std::lock_guard lock(mutex_);
    check_call(fmres_call(handle(), &regs));
    observer_.rethrow_callback_error();
  }
  py::dict after;
  after["ax"] = regs.ax;
  after["bx"] = regs.bx;
  after["cx"] = regs.cx;
  after["dx"] = regs.dx;
  after["si"] = regs.si;
  after["di"] = regs.di;
  after["bp"] = regs.bp;
  after["ds"] = regs.ds;
  after["es"] = regs.es;
  after["flags"] = regs.flags;
  return after;
}

void NativeMachine::wait(uint64_t pit_clocks) {
  const py::gil_scoped_release released;
  const std::lock_guard lock(mutex_);
  check_call(fmres_wait(handle(), pit_clocks));
  observer_.rethrow_callback_error();
}

void NativeMachine::poke(uint16_t segment, uint16_t offset, py::bytes bytes) {
  const std::string data = bytes_of(bytes);
  const py::gil_scoped_release released;
  const std::lock_guard lock(mutex_);
  check_call(fmres_poke(handle(), segment, offset, data.data(), data.size()));
}

py::bytes NativeMachine::peek(uint16_t segment, uint16_t offset, size_t size) {
  // Sized in advance, as the library fills it directly; the conversion to bytes goes by length, so
  // zero bytes survive.
  std::string data(size, '\0');
  {
    const py::gil_scoped_release released;
    const std::lock_guard lock(mutex_);
    check_call(fmres_peek(handle(), segment, offset, data.data(), data.size()));
  }
  return py::bytes(data);
}

py::dict NativeMachine::client_memory() {
  uint16_t result_segment = 0;
  uint16_t result_offset = 0;
  uint16_t free_segment = 0;
  uint16_t free_offset = 0;
  uint32_t free_bytes = 0;
  {
    const py::gil_scoped_release released;
    const std::lock_guard lock(mutex_);
    check_call(fmres_client_memory(handle(), &result_segment, &result_offset, &free_segment,
                                   &free_offset, &free_bytes));
  }
  py::dict memory;
  memory["result_segment"] = result_segment;
  memory["result_offset"] = result_offset;
  memory["free_segment"] = free_segment;
  memory["free_offset"] = free_offset;
  memory["free_bytes"] = free_bytes;
  return memory;
}

// Call with mutex_ held after changing the observer. A callable alone gets register writes but no
// timer reloads, which need recording with the timer on.
void NativeMachine::update_write_callback() {
  check_call(observer_.active()
                 ? fmres_set_write_callback(handle(), &WriteObserver::on_write, &observer_)
                 : fmres_set_write_callback(handle(), nullptr, nullptr));
  check_call(observer_.recording_timer()
                 ? fmres_set_timer_callback(handle(), &WriteObserver::on_timer, &observer_)
                 : fmres_set_timer_callback(handle(), nullptr, nullptr));
}

void NativeMachine::set_write_callback(py::object callback) {
  if (!callback.is_none() && !PyCallable_Check(callback.ptr())) {
    throw py::type_error("the write callback must be callable (or None)");
  }
  // Outlives the block, so the previous callable is let go with mutex_ free and the GIL held: its
  // finaliser may run Python code.
  py::object old;
  {
    const py::gil_scoped_release released;
    const std::lock_guard lock(mutex_);
    // Taken back only after the mutex: waiting for mutex_ with the GIL held could deadlock with a
    // running machine whose callback wants the GIL.
    const py::gil_scoped_acquire gil;
    old = observer_.callback();
    observer_.set_callback(std::move(callback));
    update_write_callback();
  }
}

void NativeMachine::set_recording(bool on, bool timer) {
  const py::gil_scoped_release released;
  const std::lock_guard lock(mutex_);
  observer_.set_recording(on, timer);
  update_write_callback();
}

// Takes no mutex_, so writes can be collected while another thread renders. Waiting for the
// observer's own lock with the GIL held cannot deadlock, because on_write drops that lock before
// asking for the GIL.
py::array NativeMachine::take_writes() {
  std::vector<RegisterWrite> writes = observer_.take();
  py::array_t<RegisterWrite> out(static_cast<py::ssize_t>(writes.size()));
  if (!writes.empty()) {
    std::memcpy(out.mutable_data(), writes.data(), writes.size() * sizeof(RegisterWrite));
  }
  return out;
}

}  // namespace fmres::python
