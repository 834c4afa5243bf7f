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

// TAP codes are never speed-adjusted and stay within a byte.
PerKind<std::uint8_t> TapCodes(const ActiveTiming& t) {
  PerKind<std::uint8_t> c{};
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
    w.sink.emplace<TapSink>().codes = TapCodes(w.timing);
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
