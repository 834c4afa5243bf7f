// The choice of the sink, once the settings are final, and its opening after the last question.
// Each sink gets the active timing in its own unit, one entry per pulse kind.
#include "writer/signal_sink.h"

#include "common/cbm_tape.h"
#include "writer/writer.h"

namespace writer {

PerKind<std::array<pc::TimerCount, 2>> HalfPeriods(const ActiveTiming& t) {
  PerKind<std::array<pc::TimerCount, 2>> h{};
  h[KindIndex(PulseKind::Short)] = {t.shortFirst, t.shortSecond};
  h[KindIndex(PulseKind::Medium)] = {t.mediumFirst, t.mediumSecond};
  h[KindIndex(PulseKind::Long)] = {t.longFirst, t.longSecond};
  h[KindIndex(PulseKind::Separator)] = {common::kSeparatorHalfPeriod, common::kSeparatorHalfPeriod};
  h[KindIndex(PulseKind::TurboShort)] = {t.turboShortHalf, t.turboShortHalf};
  h[KindIndex(PulseKind::TurboLong)] = {t.turboLongHalf, t.turboLongHalf};
  return h;
}

namespace {

// The machine a TAP file of this profile is for: the fast formats are C64 tapes.
std::uint8_t TapPlatform(std::uint8_t profile) {
  switch (profile) {
    case kProfileVic20:
      return common::kTapPlatformVic20;
    case kProfileC16:
      return common::kTapPlatformC16;
    case kProfilePet:
      return common::kTapPlatformPet;
    default:
      return common::kTapPlatformC64;
  }
}

}  // namespace

void ChooseSignalSink(Writer& w) {
  const WriterSettings& s = w.settings;
  w.encoder.flashEachPulse = s.ToFile || s.SoundOutput;
  if (s.SoundOutput) {
    SoundSink& sound = w.sink.emplace<SoundSink>();
    sound.device = std::move(w.soundCard);
    PrepareWaveforms(w, sound.wave);
  } else if (!s.ToFile) {
    w.sink.emplace<PortSink>().halves = HalfPeriods(w.timing);
  } else if (s.WavOutput) {
    PrepareWaveforms(w);
  } else {
    w.sink.emplace<TapSink>().platform = TapPlatform(s.MachineProfile);
  }
}

void OpenSignalSink(Writer& w) {
  // From here on the transfer looks for Esc all the time and ends through FinishTransfer, which
  // completes the file: a stop from outside is better taken there than by ending the process.
  w.pc.TakeStops(true);
  if (std::holds_alternative<PortSink>(w.sink)) {
    InitPulseTimer(w);
    HookTickHandler(w, true);
    return;
  }
  if (auto* sound = std::get_if<SoundSink>(&w.sink)) {
    sound->Open(w);
    return;
  }
  OpenFileSink(w);
}

}  // namespace writer
