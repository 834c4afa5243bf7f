#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cbm_tape.h"
#include "output_fixture.h"
#include "reader/reader.h"

namespace {

using reader_test::Fill;
using reader_test::PutHeader;
using reader_test::ReaderRun;
using reader_test::ScreenAt;
using reader_test::Trimmed;

TEST(HeaderCatalogue, ProgramHeaderEntryLeavesRowsForThePasses) {
  ReaderRun run;
  ScreenAt(run, 1);
  run.r.settings.speed = 61;
  PutHeader(run, common::kHeaderTypeBasic, 2049, 4096, "GAME");
  run.r.decoder.DataBuffer[100] = 0x55;
  run.Do([&] { reader::ShowHeader(run.r); });

  // The first line end leaves row 1 alone; the entry is rows 2 to 7, then two empty rows.
  EXPECT_EQ(Trimmed(run.sim.Row(1)), "");
  EXPECT_EQ(Trimmed(run.sim.Row(2)), "FOUND" + Fill(5) + " GAME");
  EXPECT_EQ(Trimmed(run.sim.Row(3)), "TYPE" + Fill(6) + " BASIC FILE");
  EXPECT_EQ(Trimmed(run.sim.Row(4)), "SPEED" + Fill(5) + " 61");
  EXPECT_EQ(Trimmed(run.sim.Row(5)), "START" + Fill(5) + " 2049");
  EXPECT_EQ(Trimmed(run.sim.Row(6)), "END" + Fill(7) + " 4096");
  EXPECT_EQ(Trimmed(run.sim.Row(7)), "SIZE" + Fill(6) + " 2047");
  EXPECT_EQ(run.r.decoder.ErrorRow, 4);    // the SPEED row
  EXPECT_EQ(run.r.console.StatusRow, 7);   // the SIZE row: READING goes below it
  EXPECT_EQ(run.sim.pc.vga.cursorRow, 9);  // 0-based: row 10

  const reader::FoundHeaderRecord& f = run.r.FoundHeader;
  EXPECT_EQ(f.type, 1);
  EXPECT_EQ(f.start, 2049);
  EXPECT_EQ(f.end, 4096);
  EXPECT_EQ(f.size, 2047);
  EXPECT_EQ(f.FoundName, "GAME            ");
  EXPECT_EQ(run.r.decoder.DataBuffer[100], 0);  // cleared for the data block
}

TEST(HeaderCatalogue, RowsStayRelativeToTheEntryWhenTheScreenScrolls) {
  ReaderRun run;
  ScreenAt(run, 24);
  PutHeader(run, common::kHeaderTypeFixed, 0xC000, 0xC100, "X");
  run.Do([&] { reader::ShowHeader(run.r); });
  // Nine line ends from row 24 scroll the screen by eight: the FOUND line ends up on row 17.
  EXPECT_EQ(Trimmed(run.sim.Row(17)), "FOUND" + Fill(5) + " X");
  EXPECT_EQ(Trimmed(run.sim.Row(18)), "TYPE" + Fill(6) + " FIXED ADDRESS FILE");
  EXPECT_EQ(run.r.decoder.ErrorRow, 19);
  EXPECT_EQ(run.r.console.StatusRow, 22);
}

TEST(HeaderCatalogue, TypesOtherThanProgramsShowNoAddresses) {
  struct Case {
    std::uint8_t type;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, "UNKNOWN (0)"},        {2, "DATA BLOCK"},  {4, "SEQ FILE"},
      {5, "END OF TAPE MARKER"}, {6, "UNKNOWN (6)"}, {255, "UNKNOWN (255)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ReaderRun run;
    ScreenAt(run, 10);
    PutHeader(run, c.type, 0x1000, 0x2000, "NAME");
    run.Do([&] { reader::ShowHeader(run.r); });
    EXPECT_EQ(Trimmed(run.sim.Row(12)), "TYPE" + Fill(6) + " " + c.text);
    EXPECT_EQ(Trimmed(run.sim.Row(13)).substr(0, 5), "SPEED");
    EXPECT_EQ(Trimmed(run.sim.Row(14)), "");
    EXPECT_EQ(run.r.console.StatusRow, 11);  // by the same rule, from row 14
    EXPECT_EQ(run.r.decoder.ErrorRow, 8);
  }
}

TEST(HeaderCatalogue, ControlCodesInTheNameAreBlanksAndOtherBytesStay) {
  ReaderRun run;
  ScreenAt(run, 1);
  // A name with a carriage return, a line feed, a zero byte, code 14 and a PETSCII capital.
  PutHeader(run, common::kHeaderTypeBasic, 4096, 2049,
            std::string("A\rB\nC") + '\0' + "\x0E" + "\xC1");
  run.Do([&] { reader::ShowHeader(run.r); });
  EXPECT_EQ(run.r.FoundHeader.FoundName, std::string("A B C \x0E\xC1") + std::string(8, ' '));
  EXPECT_EQ(Trimmed(run.sim.Row(2)), "FOUND" + Fill(5) + " A B C \x0E\xC1");
  // An end below the start gives the size modulo 65536.
  EXPECT_EQ(run.r.FoundHeader.size, 63489);
  EXPECT_EQ(Trimmed(run.sim.Row(7)), "SIZE" + Fill(6) + " 63489");
}

TEST(HeaderCatalogue, StatusLineForEachLoadStatus) {
  const std::vector<std::pair<std::uint8_t, std::string>> cases = {
      {reader::kStatusNoErrors, "NO ERRORS FOUND"},
      {reader::kStatusSomeErrors, "SOME ERRORS FOUND"},
      {reader::kStatusSoFarNoErrors, "SO FAR NO ERRORS FOUND"},
      {reader::kStatusNotFinished, "NOT FINISHED LOADING"},
      {7, ""},
  };
  for (const auto& [status, text] : cases) {
    SCOPED_TRACE(text);
    ReaderRun run;
    ScreenAt(run, 1);
    run.r.console.StatusRow = 12;
    run.r.decoder.LoadStatus = status;
    run.Do([&] { reader::ShowStatus(run.r); });
    EXPECT_EQ(Trimmed(run.sim.Row(12)), Trimmed("STATUS" + Fill(4) + " " + text));
    EXPECT_EQ(run.sim.pc.vga.cursorRow, 12);  // the SAVING line goes on the row below
    EXPECT_EQ(run.sim.pc.vga.cursorColumn, 0);
  }
}

}  // namespace
