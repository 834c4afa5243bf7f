// Makes the seed corpus of the fuzz targets (fuzz/corpus/<target>/) with the programs' own code:
// tapes tapeout writes, their leaders cut short so that a seed stays small, and images tapeget
// writes from them. Each signal seed is read back by tapeget first, so a seed that no longer
// decodes is noticed here rather than by a coverage that quietly shrinks.
//   build-fuzz/make_corpus fuzz/corpus
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "whole_runs.h"

namespace {

using fuzzing::Bytes;
namespace fs = std::filesystem;

fs::path root;

void Seed(const std::string& target, const std::string& name, std::span<const std::uint8_t> bytes) {
  fs::create_directories(root / target);
  std::ofstream out(root / target / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  std::printf("%-18s %-24s %7zu bytes\n", target.c_str(), name.c_str(), bytes.size());
}

void Seed(const std::string& target, const std::string& name, std::string_view text) {
  Seed(target, name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// tapeget reads the signal back into a PRG: it must be the program.
void MustDecode(const Bytes& signal, bool wav, const std::string& speed, const Bytes& prg) {
  const fuzzing::Scratch& s = fuzzing::Scratch::Get();
  const fuzzing::InScratch inside;
  s.Clear();
  s.Write("in", signal);
  std::vector<std::string> answers;
  if (wav && speed == "-a") answers.push_back("n");
  const fuzzing::RunResult run =
      fuzzing::RunTapeget({"out.prg", speed, wav ? "-iw" : "-it", "in"}, answers);
  if (run.code != pc::kExitOk || s.Read("out.prg") != prg) {
    fuzzing::Fail("a seed does not read back (exit code " + std::to_string(run.code) + ")",
                  run.transcript);
  }
}

// The samples of tapeout's 8-bit WAV in another layout libsndfile writes (`right`: on the right of
// two channels, the left one silent), as the bytes of the file.
Bytes Relaid(const Bytes& wav, int format, bool right = false) {
  const auto rate = common::ReadLong(wav, common::kWavSampleRateOffset);
  std::vector<float> frames;
  for (std::size_t i = common::kWavHeaderSize; i < wav.size(); ++i) {
    const float v = (wav[i] - common::kWavCentre) / 128.0f;
    if (right) frames.push_back(0.0f);
    frames.push_back(v);
  }
  const fs::path path = fs::temp_directory_path() / "cbmtape-make-corpus-sound";
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = right ? 2 : 1;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) fuzzing::Fail("libsndfile cannot write a seed", sf_strerror(nullptr));
  sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size()) / info.channels);
  sf_close(file);
  std::ifstream in(path, std::ios::binary);
  Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  fs::remove(path);
  return bytes;
}

// tapeget's T64 image after reading `tapes` in turn into a new image of `entries` entries.
Bytes ImageOf(const std::vector<Bytes>& tapes, const std::string& entries) {
  const fuzzing::Scratch& s = fuzzing::Scratch::Get();
  const fuzzing::InScratch inside;
  s.Clear();
  bool made = false;
  for (const Bytes& tape : tapes) {
    s.Write("in.tap", tape);
    std::vector<std::string> answers;
    if (!made) answers = {"seeds", entries};
    const fuzzing::RunResult run = fuzzing::RunTapeget({"out.t64", "60", "-it", "in.tap"}, answers);
    if (run.code != pc::kExitOk) fuzzing::Fail("tapeget cannot make an image", run.transcript);
    made = true;
  }
  if (tapes.empty()) {
    // An image without entries: the dialogue, then a tape that holds nothing.
    s.Write("in.tap", common::MakeTapHeader(0));
    (void)fuzzing::RunTapeget({"out.t64", "60", "-it", "in.tap"}, {"seeds", entries});
  }
  return s.Read("out.t64");
}

// What tapeget saves from `tape` into `output`.
Bytes SavedAs(const Bytes& tape, const std::string& output) {
  const fuzzing::Scratch& s = fuzzing::Scratch::Get();
  const fuzzing::InScratch inside;
  s.Clear();
  s.Write("in.tap", tape);
  const fuzzing::RunResult run = fuzzing::RunTapeget({output, "-a", "-it", "in.tap"});
  if (run.code != pc::kExitOk) fuzzing::Fail("tapeget cannot save a seed", run.transcript);
  return s.Read(output);
}

Bytes Concatenated(const Bytes& first, const Bytes& second) {
  Bytes out = first;
  out.insert(out.end(), second.begin() + common::kTapHeaderSize, second.end());
  common::PatchTapLength(out, out.size());
  return out;
}

// The same tape as half-waves (version 2): each pulse byte split into its two halves.
Bytes HalfWaves(const Bytes& tap) {
  Bytes out(tap.begin(), tap.begin() + common::kTapHeaderSize);
  out[common::kTapVersionOffset] = common::kTapVersionHalfWaves;
  for (std::size_t i = common::kTapHeaderSize; i < tap.size(); ++i) {
    if (tap[i] == 0) {
      out.push_back(0);  // version 0's stretch: a 0 and its length, for one half
      out.insert(out.end(), {0x00, 0x10, 0x00});
      continue;
    }
    const auto half = static_cast<std::uint8_t>(tap[i] / 2);
    out.push_back(half);
    out.push_back(static_cast<std::uint8_t>(tap[i] - half));
  }
  common::PatchTapLength(out, out.size());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus <corpus folder>\n");
    return 2;
  }
  root = argv[1];

  const Bytes one = fuzzing::Prg({0x42});
  const Bytes basic =
      fuzzing::Prg({0x0A, 0x08, 0x0A, 0x00, 0x99, 0x22, 0x48, 0x49, 0x22, 0x00, 0x00, 0x00});
  const Bytes oneTap = fuzzing::MakeTape(one, false);
  const Bytes basicTap = fuzzing::MakeTape(basic, false, "HELLO");
  const Bytes shortTap = fuzzing::ShortenTapLeaders(oneTap, 160);
  const Bytes calibratedTap = fuzzing::ShortenTapLeaders(basicTap, 4000);
  const Bytes twoTap = Concatenated(shortTap, fuzzing::ShortenTapLeaders(basicTap, 160));
  MustDecode(shortTap, false, "60", one);
  MustDecode(calibratedTap, false, "-a", basic);
  const Bytes halfWaveTap = HalfWaves(shortTap);
  MustDecode(halfWaveTap, false, "60", one);
  const Bytes shortWav = fuzzing::DecimateWav(
      fuzzing::ShortenWavLeaders(fuzzing::MakeTape(one, true), oneTap, 160), 4);
  MustDecode(shortWav, true, "60", one);
  const Bytes fullRateWav = fuzzing::ShortenWavLeaders(fuzzing::MakeTape(one, true), oneTap, 160);
  MustDecode(fullRateWav, true, "60", one);

  Seed("tap_signal_fuzz", "c64-one-byte.tap", shortTap);
  Seed("tap_signal_fuzz", "c64-calibrated.tap", calibratedTap);
  Seed("tap_signal_fuzz", "c64-two-programs.tap", twoTap);
  Seed("tap_signal_fuzz", "c64-half-waves.tap", halfWaveTap);
  Seed("wav_signal_fuzz", "c64-one-byte-11025.wav", shortWav);
  // The 44100 Hz tape's first leader and part of its header: the rate tapeout writes.
  Seed("wav_signal_fuzz", "c64-44100-start.wav",
       std::span(fullRateWav).first(std::min<std::size_t>(fullRateWav.size(), 24000)));

  // The layouts beyond the specified 8-bit mono path, each file's start (a FLAC file's, the same
  // tape, is read whole first).
  const Bytes flac = Relaid(shortWav, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  MustDecode(flac, true, "60", one);
  const struct {
    const char* name;
    int format;
    bool right;
  } starts[] = {{"c64-start.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
                {"c64-start-16-bit-stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
                {"c64-start-float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
                {"c64-start-24-bit.wavex", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, false},
                {"c64-start-16-bit.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false}};
  for (const auto& start : starts) {
    const Bytes file = Relaid(shortWav, start.format, start.right);
    Seed("wav_signal_fuzz", start.name,
         std::span(file).first(std::min<std::size_t>(file.size(), 24000)));
  }

  Seed("tap_append_fuzz", "c64-one-byte.tap", shortTap);
  Seed("tap_append_fuzz", "header-only.tap", common::MakeTapHeader(0));
  Seed("tap_append_fuzz", "version-1.tap", common::MakeTapHeader(1, common::kTapPlatformVic20));

  const Bytes twoOfTwo = ImageOf({shortTap, fuzzing::ShortenTapLeaders(basicTap, 160)}, "2");
  Seed("t64_append_fuzz", "new-30.t64", ImageOf({}, "30"));
  Seed("t64_append_fuzz", "one-of-3.t64", ImageOf({shortTap}, "3"));
  Seed("t64_append_fuzz", "two-of-2.t64", twoOfTwo);
  Seed("t64_image_fuzz", "two-of-2.t64", twoOfTwo);

  Seed("p00_file_fuzz", "basic.p00", SavedAs(calibratedTap, "out.p00"));
  Seed("p00_file_fuzz", "basic.prg", basic);
  const struct {
    const char* name;
    const char* text;
  } numbers[] = {{"decimal", "42"}, {"hex", "$fF"}, {"negative", "-10"}, {"blanks", "  +7"}};
  for (const auto& number : numbers) Seed("parse_number_fuzz", number.name, number.text);
  Seed("terminal_keys_fuzz", "arrows", std::string_view("\x1b[A\x1bOB\x1b[C\x1bOD"));
  Seed("terminal_keys_fuzz", "typed", std::string_view("y\r-x\r\x1b+-\x7f"));

  // The way (encoding, WAV, automatic speed), then the PRG.
  for (std::uint8_t way : {0x00, 0x01, 0x02, 0x03, 0x04, 0x0D}) {
    Bytes seed{way};
    seed.insert(seed.end(), basic.begin(), basic.end());
    Seed("roundtrip_fuzz", "way-" + std::to_string(way), seed);
  }

  // A command line, then the answers.
  const struct {
    const char* name;
    const char* text;
  } writerSeeds[] = {
      {"tap", "a.prg -ot out.tap\nT\nn\n1\ny\n"},
      {"wav", "a.prg -OW out.wav\ny\n-3\nT\nn\n1\ny\n"},
      {"wav-asked", "a.p00 -ow -pc\nout.wav\nn\n+4\nn\n2\ny\n"},
      {"sound", "a.prg -os\ny\n-3\nT\nn\n1\ny\n"},
      {"append", "a.prg -ot a.tap\na\nT\ny\nn\ny\n$0900\nn\n1\ny\n"},
      {"machine", "a.prg -ot out.tap\nT\ny\nn\nn\ny\n2\nn\n3\ny\n"},
      {"fast", "a.prg -ot out.tap\nT\ny\nn\nn\ny\n-x\n1\nn\ny\n"},
      {"picker", "a.t64 -ot out.tap\nn\n1\ny\n"},
      {"port", "a.prg -c2 -pc\ny\nT\nn\n1\ny\n"},
      {"port-default", "a.prg\nT\nn\n1\ny\n"},
      {"usage", "a.prg -ot out.tap extra\n"},
      {"options", "a.prg --name=T -ow out.wav --machine vic20 --type turbo --adjust -2 --yes\n"},
      {"options-t64", "a.t64 -ot a.tap --entry 1 --append --start $c000 --yes\n"},
  };
  for (const auto& seed : writerSeeds) Seed("tapeout_cli_fuzz", seed.name, seed.text);
  const struct {
    const char* name;
    const char* text;
  } readerSeeds[] = {
      {"tap", "out.prg 60 -it a.tap\n"},
      {"wav-auto", "out.p00 -a -iw a.wav\nn\n"},
      {"t64", "out.t64 60 -it a.tap\n\n12\n"},
      {"raw", "out.raw 60 -it a.tap\n"},
      {"asked", "out.prg 60 -it\nmissing.tap\na.tap\n"},
      {"overwrite", "a.prg 60 -it a.tap\ny\n"},
      {"manual", "out.prg -m -it a.tap\n"},
      {"view", "-v -iw a.wav\n"},
      {"calibration", "-m 40 -i2\n"},
      {"echo", "-pc -i3\ny\n"},
      {"help", "/?\n"},
      {"options", "out.t64 --title=T -a -it a.tap --entries 3 --yes\n"},
      {"options-wav", "a.prg 60 -iw a.wav --invert --overwrite\n"},
      {"port", "out.prg 60 -i1\n"},
  };
  for (const auto& seed : readerSeeds) Seed("tapeget_cli_fuzz", seed.name, seed.text);
  return 0;
}
