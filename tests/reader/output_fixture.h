// Screens and blocks for the tests of the reader's outputs: a header as the decoder leaves it, a
// data block as the READ and CHECK passes leave it, and output names in the test's folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/cbm_tape.h"
#include "common/text.h"
#include "reader/reader.h"
#include "reader_fixture.h"

namespace reader_test {

inline const std::string kF(1, '\xFA');  // the label filler, code 250

inline std::string Fill(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kF;
  return s;
}

inline std::string Trimmed(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// A fresh text screen with the cursor at the start of `row`.
inline void ScreenAt(ReaderRun& run, int row) {
  common::SetTextMode(run.r.console, 3);
  common::SetCursor(run.r.console, 1, row);
}

// The whole screen, a line a row without its trailing blanks.
inline std::string ScreenText(const ReaderRun& run) {
  std::string s;
  for (int row = 1; row <= 25; ++row) s += Trimmed(run.sim.Row(row)) + "\n";
  return s;
}

// The row the last line end left: the one above the cursor.
inline std::string LastLine(const ReaderRun& run) {
  return Trimmed(run.sim.Row(run.sim.pc.vga.cursorRow));
}

// A header block as the decoder leaves it: countdown first, then the block.
inline void PutHeader(ReaderRun& run, std::uint8_t type, std::uint16_t start, std::uint16_t end,
                      const std::string& name) {
  const auto block = common::MakeTapeHeaderBlock(type, start, end, name);
  auto& h = run.r.decoder.HeaderBuffer;
  for (int i = 0; i < common::kCountdownLength; ++i) h[i] = common::CountdownByte(i, false);
  std::copy(block.bytes.begin(), block.bytes.end() - reader::kHeaderBlockPosition,
            h.begin() + reader::kHeaderBlockPosition);
}

// The output parameter: `name` in the test's folder, upper-cased and as typed.
inline void UseOutput(ReaderRun& run, std::uint8_t kind, const std::string& name) {
  run.r.settings.OutputKind = kind;
  run.r.settings.typed = {run.dir / name};
  run.r.settings.Param1 = common::UpperCase(run.dir / name);
  run.r.output.OutputName = run.r.settings.Param1;
  run.r.output.OutputPath = run.dir / name;
}

inline std::uint8_t Checksum(const std::vector<std::uint8_t>& data) {
  std::uint8_t sum = 0;
  for (const std::uint8_t b : data) sum ^= b;
  return sum;
}

// A program header shown, then its data block read: `data` and the checksum stored when the
// READ pass reached its end (LoadStatus other than not finished), `data` alone when it was cut
// short.
inline void ReadBlock(ReaderRun& run, const std::vector<std::uint8_t>& data,
                      std::uint8_t status = reader::kStatusNoErrors, std::uint16_t start = 0x0801,
                      const std::string& name = "GAME",
                      std::uint8_t type = common::kHeaderTypeBasic) {
  PutHeader(run, type, start, static_cast<std::uint16_t>(start + data.size()), name);
  run.Do([&] { reader::ShowHeader(run.r); });
  reader::DecoderState& d = run.r.decoder;
  std::copy(data.begin(), data.end(), d.DataBuffer.begin());
  d.ReadIndex = static_cast<std::uint16_t>(data.size());
  if (status != reader::kStatusNotFinished) d.DataBuffer[d.ReadIndex++] = Checksum(data);
  d.LoadStatus = status;
  run.r.console.StatusRow = static_cast<std::uint8_t>(run.r.console.StatusRow + 3);
}

}  // namespace reader_test
