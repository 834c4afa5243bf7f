// The WAV file as the sink writes it: header, cosine pulses, decimation, silence, polarity and
// the speed adjustment.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "sink_fixture.h"
#include "wav_reference.h"

namespace {

using sinktest::Long;
using sinktest::SinkTest;
using wavref::Virtual;

std::vector<std::uint8_t> WrittenSince(const writer::Writer& w, std::size_t from) {
  return {w.sink.sampleBuffer.begin() + static_cast<std::ptrdiff_t>(from),
          w.sink.sampleBuffer.begin() + static_cast<std::ptrdiff_t>(w.sink.sampleFill)};
}

class WavPolarity : public SinkTest, public ::testing::WithParamInterface<std::uint8_t> {
 protected:
  void SetUp() override {
    UseFile("out.wav", true);
    w.settings.WavPolarity = GetParam();
    UseCodes(47, 65, 87, 25, 40);
    writer::PrepareWaveforms(w);
  }
};

TEST_P(WavPolarity, HeaderIsTheTemplateWithBothSizesPatched) {
  EXPECT_EQ(Run([&] {
              writer::OpenFileSink(w);
              writer::FinishTransfer(w);
            }),
            pc::kExitOk);
  const std::vector<std::uint8_t> file = Output();
  ASSERT_EQ(file.size(), 44u + (20 * 9201) / 11);  // the trailer's silence
  std::vector<std::uint8_t> header(file.begin(), file.begin() + 44);
  std::vector<std::uint8_t> expected = wavref::kTemplate;
  for (std::size_t i : {4, 5, 6, 7, 40, 41, 42, 43}) expected[i] = header[i];
  EXPECT_EQ(header, expected);
  EXPECT_EQ(Long(file, 4), file.size() - 8);
  EXPECT_EQ(Long(file, 40), file.size() - 44);
  EXPECT_EQ(sim.Row(w.encoder.ProgressRow)
                .rfind("Saving OUT.WAV (" + std::to_string(file.size()) + " bytes)", 0),
            0u)
      << Screen();
}

TEST_P(WavPolarity, C64ShortPulseWritesEvery11thVirtualSampleAcrossPulses) {
  const std::uint8_t mask = GetParam();
  Run([&] {
    writer::OpenFileSink(w);
    writer::WritePulseCode(w, 47);
    std::vector<std::uint8_t> expected;
    for (int i = 11; i <= 188; i += 11) expected.push_back(Virtual(47, i) ^ mask);
    EXPECT_EQ(WrittenSince(w, 44), expected);
    EXPECT_EQ(w.sink.decimationCounter, 188 % 11);

    // The counter runs on, so eleven pulses write 11 x 188 / 11 samples, 17 or 18 each.
    std::size_t total = w.sink.sampleFill - 44;
    for (int p = 1; p < 11; ++p) {
      const std::size_t before = w.sink.sampleFill;
      writer::WritePulseCode(w, 47);
      const std::size_t got = w.sink.sampleFill - before;
      EXPECT_TRUE(got == 17 || got == 18) << got;
      total += got;
    }
    EXPECT_EQ(total, 188u);
  });
}

TEST_P(WavPolarity, SilenceIs128WhateverThePolarity) {
  Run([&] {
    writer::OpenFileSink(w);
    writer::WritePulseCode(w, 47);  // leaves the counter at 1
    const std::size_t from = w.sink.sampleFill;
    writer::WritePulseCode(w, 0);
    EXPECT_EQ(WrittenSince(w, from), std::vector<std::uint8_t>((1 + 9201) / 11, 128));
    EXPECT_EQ(w.sink.decimationCounter, (1 + 9201) % 11);
  });
}

INSTANTIATE_TEST_SUITE_P(Polarity, WavPolarity, ::testing::Values(0, 255),
                         [](const ::testing::TestParamInfo<std::uint8_t>& info) {
                           return info.param == 0 ? std::string("Changed") : std::string("Default");
                         });

class WavSink : public SinkTest {};

// The tabled fast path must give exactly the bytes of PutSample, sample by sample, for every
// table and every counter value a pulse can start with, across sample-buffer flushes.
TEST_F(WavSink, TabledPulsesGiveTheSameBytesAsPutSampleOneByOne) {
  pc::sim::SimPc refSim;
  writer::Writer ref(refSim.pc);
  for (writer::Writer* x : {&w, &ref}) {
    x->settings = {};
    x->settings.ToFile = true;
    x->settings.WavOutput = true;
    x->settings.WavPolarity = 255;
    x->timing.shortCode = 22;
    x->timing.mediumCode = 65;
    x->timing.longCode = 256;
    x->timing.turboShortCode = 25;
    x->timing.turboLongCode = 40;
    writer::PrepareWaveforms(*x);
  }
  w.settings.OutputFilePath = (dir / "fast.wav").string();
  ref.settings.OutputFilePath = (dir / "ref.wav").string();
  const std::vector<std::uint16_t> pool = {22, 65, 256, 25, 40, 92, 0};
  std::mt19937 random(7);
  std::vector<std::uint16_t> codes;
  for (int i = 0; i < 6000; ++i) codes.push_back(pool[random() % pool.size()]);

  Run([&] {
    writer::OpenFileSink(w);
    for (std::uint16_t c : codes) writer::WritePulseCode(w, c);
    writer::CloseFileSink(w);
  });
  pc::RunProgram(refSim.pc, [&] {
    writer::OpenFileSink(ref);
    for (std::uint16_t c : codes) {
      const writer::WaveformTable* table = nullptr;
      for (const auto& t : ref.sink.tables) {
        if (t.code == c) table = &t;
      }
      if (table != nullptr) {
        for (std::uint8_t v : table->samples) writer::PutSample(ref, v);
      } else if (c != 0) {
        for (int i = 1; i <= 4 * c; ++i) writer::PutSample(ref, Virtual(c, i));
      } else {
        for (int i = 0; i < 9201; ++i) writer::PutSample(ref, 128 ^ 255);
      }
    }
    writer::CloseFileSink(ref);
  });
  const std::vector<std::uint8_t> fast = Output();
  const std::vector<std::uint8_t> slow = sinktest::ReadFileBytes(ref.settings.OutputFilePath);
  ASSERT_GT(fast.size(), 3u * 16384);
  EXPECT_TRUE(fast == slow) << "sizes " << fast.size() << " and " << slow.size();
}

TEST_F(WavSink, TheSeparatorIsComputedAtItsNominalLengthWhateverTheAdjustment) {
  UseFile("c16.wav", true);
  w.settings.WavPolarity = 0;
  w.settings.SpeedAdjust = -10;
  w.settings.SpeedAdjustOn = true;
  UseCodes(58, 116, 228, 25, 40);
  writer::PrepareWaveforms(w);
  Run([&] {
    writer::OpenFileSink(w);
    writer::WritePulseCode(w, 92);
    std::vector<std::uint8_t> expected;
    for (int i = 11; i <= 4 * 92; i += 11) expected.push_back(Virtual(92, i));
    EXPECT_EQ(WrittenSince(w, 44), expected);
  });
}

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
  writer::PrepareWaveforms(w);
  const std::array<std::uint16_t, 5> now = {w.timing.shortCode, w.timing.mediumCode,
                                            w.timing.longCode, w.timing.turboShortCode,
                                            w.timing.turboLongCode};
  EXPECT_EQ(now, c.adjusted);
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(w.sink.tables[k].code, c.adjusted[k]);
    ASSERT_EQ(w.sink.tables[k].samples.size(), 4u * c.adjusted[k]);
    EXPECT_EQ(w.sink.tables[k].samples.front(), Virtual(c.adjusted[k], 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WavSpeedAdjust,
    ::testing::Values(AdjustCase{"C64Faster", 10, {47, 65, 87, 25, 40}, {42, 57, 77, 22, 35}},
                      AdjustCase{"C16Slower", -10, {58, 116, 228, 25, 40}, {65, 130, 256, 28, 45}}),
    [](const ::testing::TestParamInfo<AdjustCase>& info) { return info.param.label; });

TEST_F(WavSink, The256CodeIsAPulseNotSilence) {
  UseFile("long.wav", true);
  w.settings.WavPolarity = 0;
  UseCodes(65, 130, 256, 28, 45);
  writer::PrepareWaveforms(w);
  Run([&] {
    writer::OpenFileSink(w);
    writer::WritePulseCode(w, 256);
    std::vector<std::uint8_t> expected;
    for (int i = 11; i <= 1024; i += 11) expected.push_back(Virtual(256, i));
    EXPECT_EQ(WrittenSince(w, 44), expected);
  });
}

}  // namespace
