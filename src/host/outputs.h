// The outputs of one run of the machine (a render, a script): the text register log, the audio
// file and the VGM and DRO exports, attached to the PC as observers and completed together when
// the run ends. Files are written to temporary files and only take their names on commit(), so a
// run that fails or is interrupted never leaves a truncated file behind; standard output ("-") and
// devices or FIFOs are written in place (formats/output_target.h).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "formats/audio_file.h"
#include "formats/dro_writer.h"
#include "formats/text_log.h"
#include "formats/vgm_writer.h"
#include "platform/pc.h"
#include "synth/observer.h"
#include "synth/output_stage.h"

namespace fmres::host {

struct OutputOptions {
  std::optional<std::filesystem::path> log;    // text register log
  std::optional<std::filesystem::path> audio;  // WAV, FLAC, Ogg Vorbis or raw, by extension
  // The audio type where the name does not tell: standard output, a device or FIFO.
  formats::AudioFileFormat audio_format = formats::AudioFileFormat::kWav;
  std::optional<std::filesystem::path> vgm;  // VGM 1.51, YM3812
  std::optional<std::filesystem::path> dro;  // DOSBox raw OPL v2
  std::string title;                         // the song's name, for the VGM's GD3 tag
  std::string audio_title;  // for the tags of FLAC and Ogg files (the MIDI's own); else `title`
  std::string emulator{synth::kDefaultSynthBackend};
  int sample_rate = 44'100;
  synth::OutputLevel level;  // gain, normalizing, channels, fade at the end
  formats::SampleFormat sample_format = formats::SampleFormat::kPcm16;
  std::optional<double> quality;   // Ogg Vorbis, 0 to 10
  std::string software = "fmres";  // with its version, for the audio file's tags
};

class RunOutputs {
 public:
  // Opens every output (throws naming the file or the option that is wrong) and attaches them.
  RunOutputs(platform::Pc& pc, const OutputOptions& options);

  // Makes the VGM export loop back to the first register write after clock `after` (a looping
  // song's restart: PlayReport::restarts_after). Does nothing without a VGM output.
  void set_loop_start(platform::Ticks after);
  // Makes the VGM export one looping pass: from the first write after `after` to `end`
  // (formats::VgmWriter::set_loop). Does nothing without a VGM output.
  void set_loop(platform::Ticks after, platform::Ticks end);

  // Renders the audio due by the PC's current clock, for a run that goes on (commit() does the
  // rest). A long quiet stretch then never leaves its whole audio to the end.
  void catch_up();

  // Renders audio up to clock `until` with the chip as it is now, without running the machine:
  // the sound that goes on after a run ends. The other outputs are not affected.
  void extend_audio(platform::Ticks until);

  // Ends the run at the PC's current clock: the audio up to then is rendered and every output
  // completed. Outputs written in place go first, so that a reader who has gone (BrokenPipe) ends
  // the run before any file has taken its name.
  void commit();

  // What the audio file received; nothing without one.
  std::optional<synth::AudioLevels> audio_levels() const;
  // Chip register writes accepted since the outputs were attached.
  uint64_t register_writes() const { return pc_.counters().opl_writes - writes_before_; }

 private:
  platform::Pc& pc_;
  uint64_t writes_before_;  // the chip's count when the outputs were attached
  std::unique_ptr<formats::TextLogWriter> log_;
  std::unique_ptr<formats::AudioFileWriter> audio_;
  std::unique_ptr<synth::OutputStage> stage_;
  std::unique_ptr<synth::SynthObserver> synth_;
  std::unique_ptr<formats::VgmWriter> vgm_;
  std::unique_ptr<formats::DroWriter> dro_;
};

}  // namespace fmres::host
