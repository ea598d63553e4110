/*
 * Attaches the requested outputs to the PC as observers and completes them together. Sound runs
 * from the synth observer through the level stage into the audio file, while the log, VGM and DRO
 * writers watch the PC directly. Outputs that were not asked for stay null, and the methods pass
 * over them.
 */
#include "host/outputs.h"

namespace fmres::host {

RunOutputs::RunOutputs(platform::Pc& pc, const OutputOptions& options)
    : pc_(pc), writes_before_(pc.counters().opl_writes) {
  if (options.audio) {
    auto backend = synth::make_synth_backend(options.emulator, options.sample_rate);
    formats::AudioFileSettings settings;
    // The rate is asked of the backend, not copied from the options, so the file is declared with
    // the rate the backend reports.
    settings.sample_rate = backend->sample_rate();
    settings.channels = synth::OutputStage::out_channels(backend->channels(), options.level);
    settings.sample_format = options.sample_format;
    settings.quality = options.quality;
    settings.tags.title = options.audio_title.empty() ? options.title : options.audio_title;
    settings.tags.comment =
        options.software + ", " + std::string(synth::synth_backend_title(options.emulator));
    settings.tags.software = "fmres";
    audio_ =
        std::make_unique<formats::AudioFileWriter>(*options.audio, settings, options.audio_format);
    // Each link is handed the next one by reference, so the file is made first and the observer
    // last. The members are declared in that order too, and so are destroyed in reverse.
    stage_ = std::make_unique<synth::OutputStage>(backend->channels(), options.level, *audio_);
    synth_ = std::make_unique<synth::SynthObserver>(std::move(backend), *stage_);
    pc_.add_observer(synth_.get());
  } else {
    // Validate the name even when nothing is rendered, so a typo is not silently ignored (without
    // making an emulator: some keep state for the whole process).
    synth::check_synth_backend(options.emulator, options.sample_rate);
  }
  if (options.log) {
    log_ = std::make_unique<formats::TextLogWriter>(*options.log);
    pc_.add_observer(log_.get());
  }
  if (options.vgm) {
    vgm_ = std::make_unique<formats::VgmWriter>(*options.vgm, options.title);
    pc_.add_observer(vgm_.get());
  }
  if (options.dro) {
    dro_ = std::make_unique<formats::DroWriter>(*options.dro);
    pc_.add_observer(dro_.get());
  }
}

std::optional<synth::AudioLevels> RunOutputs::audio_levels() const {
  if (!stage_) return std::nullopt;
  return stage_->levels();
}

void RunOutputs::set_loop_start(platform::Ticks after) {
  if (vgm_) vgm_->set_loop_start(after);
}

void RunOutputs::set_loop(platform::Ticks after, platform::Ticks end) {
  if (vgm_) vgm_->set_loop(after, end);
}

void RunOutputs::catch_up() {
  if (synth_) synth_->on_finish(pc_.now());
}

void RunOutputs::extend_audio(platform::Ticks until) {
  if (synth_) synth_->on_finish(until);
}

void RunOutputs::commit() {
  pc_.finish();  // every observer renders or flushes up to now
  // The stage feeds audio_, so it must finish before that file is committed.
  if (stage_) stage_->finish();
  for (const bool streams : {true, false}) {
    if (log_ && log_->streamed() == streams) log_->commit();
    if (audio_ && audio_->streamed() == streams) audio_->commit();
    if (vgm_ && vgm_->streamed() == streams) vgm_->commit();
    if (dro_ && dro_->streamed() == streams) dro_->commit();
  }
}

}  // namespace fmres::host
