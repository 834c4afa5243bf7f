// The choice of the sink, once the settings are final, and its opening after the last question.
// Each sink gets the active timing in its own unit, one entry per pulse kind.
#include "writer/signal_sink.h"

#include "common/cbm_tape.h"
#include "writer/writer.h"

namespace writer {

namespace {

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

// TAP codes are never speed-adjusted and stay within a byte. The rows' codes count C64 cycles,
// which is what a C64 or a PET tape has always held; a VIC20 or a C16/+4 runs on a clock of its
// own, so its codes are the real pulses, the half-periods, counted in that clock (an emulator
// plays them at their own length only so).
PerKind<std::uint8_t> TapCodes(const ActiveTiming& t, std::uint8_t platform) {
  PerKind<std::uint8_t> c{};
  if (platform == common::kTapPlatformVic20 || platform == common::kTapPlatformC16) {
    const std::uint32_t clock = common::TapPlatformClock(platform);
    const auto halves = HalfPeriods(t);
    for (std::size_t k = 0; k < c.size(); ++k) {
      c[k] = static_cast<std::uint8_t>(common::TapCodeOfPulse(halves[k][0] + halves[k][1], clock));
    }
    return c;
  }
  c[KindIndex(PulseKind::Short)] = static_cast<std::uint8_t>(t.shortCode);
  c[KindIndex(PulseKind::Medium)] = static_cast<std::uint8_t>(t.mediumCode);
  c[KindIndex(PulseKind::Long)] = static_cast<std::uint8_t>(t.longCode);
  c[KindIndex(PulseKind::Separator)] = common::kSeparatorCode;
  c[KindIndex(PulseKind::TurboShort)] = static_cast<std::uint8_t>(t.turboShortCode);
  c[KindIndex(PulseKind::TurboLong)] = static_cast<std::uint8_t>(t.turboLongCode);
  return c;
}

}  // namespace

void ChooseSignalSink(Writer& w) {
  const WriterSettings& s = w.settings;
  w.encoder.flashEachPulse = s.ToFile;
  if (!s.ToFile) {
    w.sink.emplace<PortSink>().halves = HalfPeriods(w.timing);
  } else if (s.WavOutput) {
    PrepareWaveforms(w);
  } else {
    TapSink& tap = w.sink.emplace<TapSink>();
    tap.platform = TapPlatform(s.MachineProfile);
    tap.codes = TapCodes(w.timing, tap.platform);
  }
}

void OpenSignalSink(Writer& w) {
  if (std::holds_alternative<PortSink>(w.sink)) {
    InitPulseTimer(w);
    HookTickHandler(w, true);
    return;
  }
  OpenFileSink(w);
}

}  // namespace writer
