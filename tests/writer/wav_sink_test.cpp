// The WAV file as the sink writes it: header, cosine pulses, decimation, silence, polarity and
// the speed adjustment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "encoder_run.h"
#include "sink_fixture.h"
#include "tape_expectation.h"
#include "wav_reference.h"
#include "writer/loader_code.h"

namespace {

using sinktest::Long;
using sinktest::SinkTest;
using wavref::Virtual;
using writer::PulseKind;

// Throws std::bad_variant_access unless the writer currently holds the WAV sink, so the output
// settings must select WAV before this is called.
const writer::WavSink& Wav(const writer::Writer& w) {
  return std::get<writer::WavSink>(w.sink);
}

// Gives the samples still in memory, as offsets into the sink's buffer. The end is sampleFill
// because bytes past it are not output yet. `from` must not exceed sampleFill, so take it after
// the sink is opened and use it before a flush moves the fill back. Passing 44 skips the header,
// which lies in the same buffer.
std::vector<std::uint8_t> WrittenSince(const writer::Writer& w, std::size_t from) {
  return {Wav(w).sampleBuffer.begin() + static_cast<std::ptrdiff_t>(from),
          Wav(w).sampleBuffer.begin() + static_cast<std::ptrdiff_t>(Wav(w).sampleFill)};
}

// One zero code of a pause: a stretch of silence.
constexpr writer::TapePause kOneZero = {0, 1};

class WavPolarity : public SinkTest, public ::testing::WithParamInterface<std::uint8_t> {
 protected:
  // Settings and pulse codes go in before ChooseSignalSink, the order the other fixtures here
  // follow too.
  void SetUp() override {
    UseFile("out.wav", true);
    w.settings.WavPolarity = GetParam();
    UseCodes(47, 65, 87, 25, 40);
    writer::ChooseSignalSink(w);
  }
};

// An empty transfer still carries the closing silence, so the file is 44 + 184020 / 11 = 44 +
// 16729 = 16773 bytes, and the two size fields must read 16765 and 16729.
TEST_P(WavPolarity, HeaderIsTheTemplateWithBothSizesPatched) {
  EXPECT_EQ(Run([&] {
              writer::OpenSignalSink(w);
              writer::FinishTransfer(w);
            }),
            pc::kExitOk);
  const std::vector<std::uint8_t> file = Output();
  // Fatal on mismatch, since the header slice below needs at least 44 bytes.
  ASSERT_EQ(file.size(), 44u + (20 * 9201) / 11);  // the trailer's silence
  std::vector<std::uint8_t> header(file.begin(), file.begin() + 44);
  std::vector<std::uint8_t> expected = wavref::kTemplate;
  // The size fields are copied from the file itself, which takes them out of this comparison; they
  // are checked on their own below.
  for (std::size_t i : {4, 5, 6, 7, 40, 41, 42, 43}) expected[i] = header[i];
  EXPECT_EQ(header, expected);
  EXPECT_EQ(Long(file, 4), file.size() - 8);
  EXPECT_EQ(Long(file, 40), file.size() - 44);
  // With position 0, rfind can match only at the start of the row, so this is a prefix test and
  // later text on the row is ignored.
  EXPECT_EQ(sim.Row(w.encoder.ProgressRow)
                .rfind("Saving OUT.WAV (" + std::to_string(file.size()) + " bytes)", 0),
            0u)
      << Screen();
}

// Code 47 makes 4 x 47 = 188 virtual samples. Numbers 11, 22 .. 187 are kept, which is 17 bytes,
// and the one sample left over stays in the counter for the next pulse.
TEST_P(WavPolarity, C64ShortPulseWritesEvery11thVirtualSampleAcrossPulses) {
  const std::uint8_t mask = GetParam();
  Run([&] {
    writer::OpenSignalSink(w);
    writer::EmitPulse(w, PulseKind::Short);
    std::vector<std::uint8_t> expected;
    for (int i = 11; i <= 188; i += 11) expected.push_back(Virtual(47, i) ^ mask);
    EXPECT_EQ(WrittenSince(w, 44), expected);
    EXPECT_EQ(Wav().decimationCounter, 188 % 11);

    // The counter runs on, so eleven pulses write 11 x 188 / 11 samples, 17 or 18 each.
    std::size_t total = Wav().sampleFill - 44;
    // Pulse p + 1 starts with the counter at p, so it writes (p + 188) / 11 samples: 17 for the
    // first ten pulses and 18 for the eleventh, where 10 + 188 = 198. That gives 10 x 17 + 18 =
    // 188; a counter reset per pulse would give only 187.
    for (int p = 1; p < 11; ++p) {
      const std::size_t before = Wav().sampleFill;
      writer::EmitPulse(w, PulseKind::Short);
      const std::size_t got = Wav().sampleFill - before;
      EXPECT_TRUE(got == 17 || got == 18) << got;
      total += got;
    }
    EXPECT_EQ(total, 188u);
  });
}

// Applying the 255 mask to silence would give 127 instead of 128, which the second parameter value
// would expose.
TEST_P(WavPolarity, SilenceIs128WhateverThePolarity) {
  Run([&] {
    writer::OpenSignalSink(w);
    writer::EmitPulse(w, PulseKind::Short);  // leaves the counter at 1
    const std::size_t from = Wav().sampleFill;
    writer::EmitPause(w, kOneZero);
    // 1 + 9201 = 9202 virtual samples give 836 bytes and leave the counter at 6. Had the pulse's
    // leftover been dropped, the counter would end at 5.
    EXPECT_EQ(WrittenSince(w, from), std::vector<std::uint8_t>((1 + 9201) / 11, 128));
    EXPECT_EQ(Wav().decimationCounter, (1 + 9201) % 11);
  });
}

// The mask is XORed into the pulse samples: 0 leaves them as computed, 255 complements them.
INSTANTIATE_TEST_SUITE_P(Polarity, WavPolarity, ::testing::Values(0, 255),
                         [](const ::testing::TestParamInfo<std::uint8_t>& info) {
                           return info.param == 0 ? std::string("Changed") : std::string("Default");
                         });

// Shares its name with writer::WavSink, so the sink type must be written with its namespace in
// this file.
class WavSink : public SinkTest {};

// The tabled fast path must give exactly the bytes of PutSample, sample by sample, for every
// table and every counter value a pulse can start with, across sample-buffer flushes.
TEST_F(WavSink, TabledPulsesGiveTheSameBytesAsPutSampleOneByOne) {
  // A second simulated machine and writer keep the reference run's counter, buffer and file apart
  // from those of the run under test.
  pc::sim::SimPc refSim;
  writer::Writer ref(refSim.pc);
  for (writer::Writer* x : {&w, &ref}) {
    x->settings = {};
    x->settings.ToFile = true;
    x->settings.WavOutput = true;
    x->settings.WavPolarity = 255;
    // The codes shift the counter by different amounts: 22 gives 88 samples and leaves it
    // unchanged, 65 gives 260 and moves it by 7, 256 gives 1024 and moves it by 1. A random mix
    // therefore starts pulses at varied counter values.
    x->timing.shortCode = 22;
    x->timing.mediumCode = 65;
    x->timing.longCode = 256;
    x->timing.turboShortCode = 25;
    x->timing.turboLongCode = 40;
    writer::ChooseSignalSink(*x);
  }
  w.settings.OutputFilePath = (dir / "fast.wav").string();
  ref.settings.OutputFilePath = (dir / "ref.wav").string();
  // The pulse kinds of the codes above, the separator (92), and a zero code (0).
  const std::vector<std::uint16_t> pool = {22, 65, 256, 25, 40, 92, 0};
  // Runs parallel to the first six entries of `pool`, so one index selects the same pulse for both
  // writers. Index 6 has no kind and stands for the pause.
  const PulseKind kinds[] = {PulseKind::Short,      PulseKind::Medium,    PulseKind::Long,
                             PulseKind::TurboShort, PulseKind::TurboLong, PulseKind::Separator};
  // The fixed seed makes the sequence repeatable. The plain remainder below keeps it the same
  // across standard libraries, which a std::uniform_int_distribution would not.
  std::mt19937 random(7);
  std::vector<std::size_t> picks;
  for (int i = 0; i < 6000; ++i) picks.push_back(random() % pool.size());

  Run([&] {
    writer::OpenSignalSink(w);
    for (std::size_t p : picks) {
      if (p < std::size(kinds)) {
        writer::EmitPulse(w, kinds[p]);
      } else {
        writer::EmitPause(w, kOneZero);
      }
    }
    (void)writer::CloseFileSink(w);  // the file is what the test reads, not the report
  });
  pc::RunProgram(refSim.pc, [&] {
    writer::OpenSignalSink(ref);
    writer::WavSink& sink = std::get<writer::WavSink>(ref.sink);
    for (std::size_t p : picks) {
      const std::uint16_t c = pool[p];
      // Stays null for the separator and for silence, which the branches below compute sample by
      // sample.
      const writer::WaveformTable* table = nullptr;
      for (const auto& t : sink.tables) {
        if (t.code == c) table = &t;
      }
      if (table != nullptr) {
        for (std::uint8_t v : table->samples) sink.PutSample(ref, v);
      } else if (c != 0) {
        for (int i = 1; i <= 4 * c; ++i) sink.PutSample(ref, Virtual(c, i));
      } else {
        // PutSample applies the polarity mask itself, so silence is passed in already inverted:
        // 128 ^ 255 = 127, which the mask turns back into 128.
        for (int i = 0; i < 9201; ++i) sink.PutSample(ref, 128 ^ 255);
      }
    }
    (void)writer::CloseFileSink(ref);
  });
  const std::vector<std::uint8_t> fast = Output();
  const std::vector<std::uint8_t> slow = sinktest::ReadFileBytes(ref.settings.OutputFilePath);
  // Without a lower bound, two equally short or empty files would pass the comparison.
  ASSERT_GT(fast.size(), 3u * 16384);
  EXPECT_TRUE(fast == slow) << "sizes " << fast.size() << " and " << slow.size();
}

// The expected samples come straight from code 92, although the adjustment is switched on and
// lengthens the other five codes. 4 x 92 = 368 virtual samples give 33 bytes.
TEST_F(WavSink, TheSeparatorIsComputedAtItsNominalLengthWhateverTheAdjustment) {
  UseFile("c16.wav", true);
  w.settings.WavPolarity = 0;
  w.settings.SpeedAdjust = -10;
  w.settings.SpeedAdjustOn = true;
  UseCodes(58, 116, 228, 25, 40);
  writer::ChooseSignalSink(w);
  Run([&] {
    writer::OpenSignalSink(w);
    writer::EmitPulse(w, PulseKind::Separator);
    std::vector<std::uint8_t> expected;
    for (int i = 11; i <= 4 * 92; i += 11) expected.push_back(Virtual(92, i));
    EXPECT_EQ(WrittenSince(w, 44), expected);
  });
}

// Both arrays run short, medium, long, turbo short, turbo long, the order of the UseCodes
// arguments and of the sink's tables.
struct AdjustCase {
  const char* label;
  std::int16_t adjust;
  std::array<std::uint16_t, 5> codes;
  std::array<std::uint16_t, 5> adjusted;
};

class WavSpeedAdjust : public SinkTest, public ::testing::WithParamInterface<AdjustCase> {};

TEST_P(WavSpeedAdjust, AdjustsTheFiveCodesAndTablesFourSamplesPerUnit) {
  const AdjustCase& c = GetParam();
  w.settings.SpeedAdjust = c.adjust;
  w.settings.SpeedAdjustOn = true;
  UseCodes(c.codes[0], c.codes[1], c.codes[2], c.codes[3], c.codes[4]);
  // Rewrites the codes in w.timing and builds the tables from the new values, so the nominal codes
  // must be set first.
  writer::PrepareWaveforms(w);
  const std::array<std::uint16_t, 5> now = {w.timing.shortCode, w.timing.mediumCode,
                                            w.timing.longCode, w.timing.turboShortCode,
                                            w.timing.turboLongCode};
  EXPECT_EQ(now, c.adjusted);
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(Wav().tables[k].code, c.adjusted[k]);
    // Fatal, because front() on an empty table would be undefined. Code 47 adjusted to 42 must
    // give 168 samples.
    ASSERT_EQ(Wav().tables[k].samples.size(), 4u * c.adjusted[k]);
    EXPECT_EQ(Wav().tables[k].samples.front(), Virtual(c.adjusted[k], 1));
  }
}

// A positive adjustment shortens the codes and a negative one lengthens them. The slower row takes
// 228 up to 256, which no longer fits in eight bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, WavSpeedAdjust,
    ::testing::Values(AdjustCase{"C64Faster", 10, {47, 65, 87, 25, 40}, {42, 57, 77, 22, 35}},
                      AdjustCase{"C16Slower", -10, {58, 116, 228, 25, 40}, {65, 130, 256, 28, 45}}),
    [](const ::testing::TestParamInfo<AdjustCase>& info) { return info.param.label; });

// Cut to eight bits, 256 would become 0, the code for silence. Kept whole, it makes 1024 virtual
// samples and 93 bytes.
TEST_F(WavSink, The256CodeIsAPulseNotSilence) {
  UseFile("long.wav", true);
  w.settings.WavPolarity = 0;
  UseCodes(65, 130, 256, 28, 45);
  writer::ChooseSignalSink(w);
  Run([&] {
    writer::OpenSignalSink(w);
    writer::EmitPulse(w, PulseKind::Long);
    std::vector<std::uint8_t> expected;
    for (int i = 11; i <= 1024; i += 11) expected.push_back(Virtual(256, i));
    EXPECT_EQ(WrittenSince(w, 44), expected);
  });
}

// Whole transfers into WAV files, byte for byte against the expected pulse codes pushed through
// the test's own implementation of the WAV rules.
namespace golden {

using encoder_test::EncoderRun;
using encoder_test::Encoding;
using tape_expectation::ProgramFixture;
using tape_expectation::PulseCodes;

// The bytes include 0x00 and 0xFF, so the turbo format sends one byte of short pulses only and one
// of long pulses only.
const ProgramFixture kProgram{0x0801, {0x00, 0x03, 0x01, 0x80, 0xFF, 0x60, 0x55}, "HELLO WAV"};

// The transfer's codes with the file trailer, for the codes a (speed-adjusted) run uses.
std::vector<std::uint16_t> ExpectedCodes(Encoding e, const PulseCodes& codes) {
  std::vector<std::uint16_t> out;
  switch (e) {
    case Encoding::C16Basic:
      out = tape_expectation::StandardTransfer(codes, true, 1, kProgram).Codes();
      break;
    case Encoding::TurboTape64: {
      auto tape = tape_expectation::TurboTransfer(false, kProgram, writer::kTurboLoaderC64,
                                                  writer::kTurboStubC64);
      // The turbo expectation is built from the C64 codes; move it onto the adjusted ones.
      const PulseCodes& c64 = tape_expectation::kC64Codes;
      // The first match wins, so the five C64 codes must differ from one another. Other values,
      // such as the zeros of a pause, pass through unchanged.
      for (std::uint16_t c : tape.Codes()) {
        out.push_back(c == c64.shortCode        ? codes.shortCode
                      : c == c64.mediumCode     ? codes.mediumCode
                      : c == c64.longCode       ? codes.longCode
                      : c == c64.turboShortCode ? codes.turboShortCode
                      : c == c64.turboLongCode  ? codes.turboLongCode
                                                : c);
      }
      break;
    }
    default:
      out = tape_expectation::StandardTransfer(codes, false, 1, kProgram).Codes();
      break;
  }
  // Closing the file adds this silence after any encoding, so it is appended outside the switch.
  out.insert(out.end(), tape_expectation::kTrailerZeros, 0);
  return out;
}

// The run receives only the encoding, polarity and adjustment; `codes` feeds the expected side
// alone, so a wrong adjustment cannot cancel itself out.
struct GoldenCase {
  const char* label;
  Encoding encoding;
  std::uint8_t polarity;
  std::int16_t adjust;
  PulseCodes codes;  // after the adjustment
};

class WavGolden : public ::testing::TestWithParam<GoldenCase> {
 protected:
  // Runs the transfer into a WAV file as the front end sets it up; gives the exit code.
  int RunWav(EncoderRun& run, const std::filesystem::path& path) {
    const GoldenCase& c = GetParam();
    run.Configure(c.encoding);
    run.Load(kProgram);
    writer::WriterSettings& s = run.w.settings;
    s.ToFile = true;
    s.WavOutput = true;
    s.WavPolarity = c.polarity;
    s.SpeedAdjust = c.adjust;
    // An adjustment of 0 also switches the feature off, so those cases run on the nominal codes.
    s.SpeedAdjustOn = c.adjust != 0;
    s.OutputFilePath = path.string();
    s.OutputFileName = "OUT.WAV";
    writer::ChooseSignalSink(run.w);
    return pc::RunProgram(run.sim.pc, [&] {
      writer::OpenSignalSink(run.w);
      // RunTurboTransfer ends in FinishTransfer, which ends the simulated program, so the standard
      // transfer below is reached only for the other save types.
      if (s.SaveType == 3) writer::RunTurboTransfer(run.w);
      writer::RunStandardTransfer(run.w);
    });
  }
};

TEST_P(WavGolden, FileIsTheExpectedCodesAsSamples) {
  const GoldenCase& c = GetParam();
  EncoderRun run;
  const auto path = std::filesystem::temp_directory_path() /
                    ("cbmtape-wav-golden-" + std::string(c.label) + ".wav");
  ASSERT_EQ(RunWav(run, path), pc::kExitOk);
  const auto file = sinktest::ReadFileBytes(path);
  std::filesystem::remove(path);
  const auto expected = wavref::BuildWav(ExpectedCodes(c.encoding, c.codes), c.polarity);
  // Must come before std::mismatch, which reads as many bytes from `expected` as `file` holds.
  ASSERT_EQ(file.size(), expected.size());
  EXPECT_TRUE(file == expected) << "first difference at byte "
                                << std::mismatch(file.begin(), file.end(), expected.begin()).first -
                                       file.begin();
}

// A first, complete run measures the transfer in simulated time; the second gets Esc at half that
// time. What was sent before the key must match the full transfer, followed by the closing silence
// and correct sizes.
TEST_P(WavGolden, EscStillGivesBothSizesAndTheTrailer) {
  const GoldenCase& c = GetParam();
  const auto path =
      std::filesystem::temp_directory_path() / ("cbmtape-wav-esc-" + std::string(c.label) + ".wav");
  pc::TimerClocks whole = 0;
  {
    // The block destroys the first run before the second one writes to the same path.
    EncoderRun full;
    ASSERT_EQ(RunWav(full, path), pc::kExitOk);
    whole = full.sim.now;
  }
  EncoderRun run;
  run.sim.KeyAt(whole / 2, {pc::kScanEsc, 27, true});
  ASSERT_EQ(RunWav(run, path), pc::kExitOk);
  const auto file = sinktest::ReadFileBytes(path);
  std::filesystem::remove(path);
  const auto expected = wavref::BuildWav(ExpectedCodes(c.encoding, c.codes), c.polarity);
  // 184020 virtual samples give 16729 bytes, or 16730 when the counter already stands at 10.
  const std::size_t trailer = 20 * 9201 / 11;  // at least, whatever the counter
  ASSERT_GT(file.size(), 44 + trailer);
  // Shows that Esc really cut the transfer short, and keeps the comparison below inside
  // `expected`.
  ASSERT_LT(file.size(), expected.size());
  EXPECT_EQ(Long(file, 4), file.size() - 8);
  EXPECT_EQ(Long(file, 40), file.size() - 44);
  // Leaves out one byte more than the trailer's minimum, because that byte may already be silence
  // when the trailer came to 16730 samples.
  EXPECT_TRUE(std::equal(file.begin() + 44, file.end() - static_cast<std::ptrdiff_t>(trailer) - 1,
                         expected.begin() + 44));
  EXPECT_TRUE(std::all_of(file.end() - static_cast<std::ptrdiff_t>(trailer), file.end(),
                          [](std::uint8_t b) { return b == 128; }));
}

// The labels also go into the temporary file names, so they must be unique and usable in a path.
INSTANTIATE_TEST_SUITE_P(
    Cases, WavGolden,
    ::testing::Values(
        GoldenCase{"C64", Encoding::C64Basic, 255, 0, tape_expectation::kC64Codes},
        GoldenCase{"C64FasterChangedPolarity", Encoding::C64Basic, 0, 10, {42, 57, 77, 22, 35}},
        GoldenCase{"C16", Encoding::C16Basic, 255, 0, tape_expectation::kC16Codes},
        GoldenCase{"C16Slower", Encoding::C16Basic, 255, -10, {65, 130, 256, 28, 45}},
        GoldenCase{"TurboTape64", Encoding::TurboTape64, 255, 0, tape_expectation::kC64Codes}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.label; });

}  // namespace golden

}  // namespace
