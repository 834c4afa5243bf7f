/*
 * Drives the T64 directory picker with queued keys and compares the text screen and the loaded
 * image afterwards. Each picker test writes a T64 file into a temporary folder, queues its keys
 * first and then runs the picker, which reads them as if typed. The list occupies screen rows 5 to
 * 24, so without scrolling entry k stands on row k + 4. Outcomes are told apart by the exit code
 * together with the image fields, because choosing an entry and leaving with Esc both end with
 * kExitOk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container_fixtures.h"
#include "pc/ports.h"
#include "writer/writer.h"

namespace {

using fixtures::Bytes;
using fixtures::Rig;
using fixtures::T64;
using fixtures::T64Item;
using fixtures::TempDir;

const std::string kBar = "\xB3";

// Screen rows are compared at their full 80 columns, so leftovers to the right of the expected
// text fail the test as well.
std::string Padded(std::string text) {
  text.resize(80, ' ');
  return text;
}

// Names are padded to 16 characters, the width in which the list shows them and in which TapeName
// keeps them.
std::string Name(int k) {
  std::string name = "ENTRY " + std::to_string(k);
  name.resize(16, ' ');
  return name;
}

// Entry k starts at k times 1000h, cut to 16 bits, and holds one byte, so entry 7 runs from 7000h
// to 7001h. From entry 16 on the starts repeat, and only the names stay distinct.
std::vector<T64Item> Entries(int n) {
  std::vector<T64Item> items;
  for (int k = 1; k <= n; ++k) {
    items.push_back(T64Item{.start = static_cast<std::uint16_t>(0x1000 * k),
                            .data = {static_cast<std::uint8_t>(k)},
                            .name = Name(k)});
  }
  return items;
}

void Down(Rig& rig, int times = 1) {
  for (int i = 0; i < times; ++i) rig.sim.TypeKey(pc::kScanDown, 0);
}
void Up(Rig& rig, int times = 1) {
  for (int i = 0; i < times; ++i) rig.sim.TypeKey(pc::kScanUp, 0);
}
void Enter(Rig& rig) {
  rig.sim.TypeKey(pc::kScanEnter, 13);
}

// The entry number shown on a screen row, as its two columns.
std::string NumberOn(const Rig& rig, int row) {
  // Offsets in a row string count from 0. The arrow is at 10, the number at 13 and the name at 18.
  return rig.sim.Row(row).substr(13, 2);
}
std::string ArrowOn(const Rig& rig, int row) {
  return rig.sim.Row(row).substr(10, 2);
}

// HexWord pads with zeros to four digits and adds no $ sign.
TEST(HexWord, FourUpperCaseDigits) {
  EXPECT_EQ(writer::HexWord(0), "0000");
  EXPECT_EQ(writer::HexWord(0x0801), "0801");
  EXPECT_EQ(writer::HexWord(0x00FF), "00FF");
  EXPECT_EQ(writer::HexWord(0xABCD), "ABCD");
  EXPECT_EQ(writer::HexWord(0xFFFF), "FFFF");
}

TEST(T64Picker, DrawsTheDirectoryColumnByColumn) {
  std::vector<T64Item> items = Entries(12);
  items[0] = T64Item{.start = 0x0801, .data = {1, 2}, .name = "FIRST", .fileType = 0x82};
  // An entry of type 3 is listed with dashes in place of its file type and addresses.
  items[1] = T64Item{.start = 0xC000, .data = {3}, .name = "SNAP", .entryType = 3};
  items[6].fileType = 0x01;
  // A line end in the title must not move the heading and rule into the list.
  const std::string title = "LINE\nEND";
  TempDir dir;
  Rig rig(dir.Write("tape.t64", T64(items, 12, 12, title)), writer::kInputT64);
  Enter(rig);
  ASSERT_EQ(rig.Run([&] { writer::T64Picker(rig.w); }), pc::kExitOk);

  // The title fills 24 cells. Its line end must occupy one cell like any other character, which is
  // why the expected text keeps it.
  std::string shownTitle = title;
  shownTitle.resize(24, ' ');
  EXPECT_EQ(rig.sim.Row(1), Padded("     Title: " + shownTitle));
  EXPECT_EQ(rig.sim.Row(2), Padded(""));
  EXPECT_EQ(rig.sim.Row(3), Padded("             POS" + kBar + "    FILE NAME      " + kBar +
                                   " SA " + kBar + "  LO  " + kBar + "  HI"));
  EXPECT_EQ(rig.sim.Row(4),
            Padded(std::string(12, ' ') + std::string(4, '\xC4') + "\xC5" +
                   std::string(19, '\xC4') + "\xC5" + std::string(4, '\xC4') + "\xC5" +
                   std::string(6, '\xC4') + "\xC5" + std::string(5, '\xC4') + "-"));
  // File type 82h under SA, a start below 1000h with its leading zero, the arrow on entry 1.
  EXPECT_EQ(rig.sim.Row(5), Padded("          -> 01 " + kBar + " FIRST           " + "  " + kBar +
                                   " 82 " + kBar + " 0801 " + kBar + " 0803"));
  EXPECT_EQ(rig.sim.Row(6), Padded("             02 " + kBar + " SNAP            " + "  " + kBar +
                                   " -- " + kBar + " ---- " + kBar + " ---- "));
  EXPECT_EQ(rig.sim.Row(11), Padded("             07 " + kBar + " " + Name(7) + "  " + kBar +
                                    " 01 " + kBar + " 7000 " + kBar + " 7001"));
  // Twelve entries end on row 16, and the row after them must be blank.
  EXPECT_EQ(NumberOn(rig, 16), "12");
  EXPECT_EQ(rig.sim.Row(17), Padded(""));
  EXPECT_TRUE(rig.sim.pc.vga.CursorHidden());

  EXPECT_EQ(rig.w.image.TapeName, "FIRST" + std::string(11, ' '));
  EXPECT_EQ(rig.w.image.StartAddress, 0x0801);
  EXPECT_EQ(rig.w.image.EndAddress, 0x0803);
}

// A name padded with shifted spaces shows blanks in the list (not the glyph of code 160) and
// goes to tape padded with blanks.
TEST(T64Picker, ShiftedSpacePaddingIsShownAndTakenAsBlanks) {
  TempDir dir;
  const std::string stored = "GAME" + std::string(12, '\xA0');
  Rig rig(dir.Write("tape.t64", T64({T64Item{.start = 0x0801, .data = {1}, .name = stored}}, 1, 1)),
          writer::kInputT64);
  Enter(rig);
  ASSERT_EQ(rig.Run([&] { writer::T64Picker(rig.w); }), pc::kExitOk);
  EXPECT_EQ(rig.sim.Row(5).substr(18, 16), "GAME" + std::string(12, ' '));
  EXPECT_EQ(rig.w.image.TapeName, "GAME" + std::string(12, ' '));
  const common::TapeHeaderBlock header = common::MakeTapeHeaderBlock(
      1, rig.w.image.StartAddress, rig.w.image.EndAddress, rig.w.image.TapeName);
  // The whole block can be searched because the addresses, 0801h and 0802h, contain no A0h byte
  // themselves.
  EXPECT_EQ(std::count(header.bytes.begin(), header.bytes.end(), 0xA0), 0);
}

TEST(T64Picker, ScrollsPastTwentyEntries) {
  // Twenty entries fit. 19 downs reach entry 20 on the last row without scrolling, and the next
  // one shifts the list to start at 2. 40 downs stop at entry 30, with 30 - 19 = 11 on top. Going
  // back 20 from entry 21 reaches the top row at entry 2, and the final step scrolls to 1.
  struct Case {
    const char* label;
    int downs, ups;
    int firstShown, chosen;
  };
  const Case cases[] = {
      {"down to the last row", 19, 0, 1, 20}, {"down from 20 to 21", 20, 0, 2, 21},
      {"down past the end", 40, 0, 11, 30},   {"back up from the top row", 20, 20, 1, 1},
      {"up on the first entry", 0, 3, 1, 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Rig rig(dir.Write("tape.t64", T64(Entries(30), 30, 30)), writer::kInputT64);
    Down(rig, c.downs);
    Up(rig, c.ups);
    Enter(rig);
    ASSERT_EQ(rig.Run([&] { writer::T64Picker(rig.w); }), pc::kExitOk) << c.label;
    for (int row = 5; row <= 24; ++row) {
      const int entry = c.firstShown + row - 5;
      // The 21 characters cover the number, the divider and the 16-character name with the blanks
      // between them.
      EXPECT_EQ(rig.sim.Row(row).substr(13, 21),
                (entry < 10 ? "0" : "") + std::to_string(entry) + " " + kBar + " " + Name(entry))
          << c.label << ", row " << row;
      EXPECT_EQ(ArrowOn(rig, row), entry == c.chosen ? "->" : "  ") << c.label << ", row " << row;
    }
    EXPECT_EQ(rig.w.image.TapeName, Name(c.chosen)) << c.label;
  }
}

// Lets the test change the screen at the first moment the picker waits for a key.
class PokingSim : public pc::sim::SimPc {
 public:
  // The first wait for a key comes once the list has been drawn, so the marks go on top of it.
  // They are set only once; setting them again at later waits would hide a redraw.
  void Idle(pc::Pc& p) override {
    if (!poked) {
      poked = true;
      for (int row = 5; row <= 9; ++row) {
        // Text memory holds two bytes per cell, character then attribute. Index 19 is column 20,
        // the second letter of each name.
        pc.vga.ActiveText()[static_cast<std::size_t>(((row - 1) * 80 + 19) * 2)] = '#';
      }
    }
    SimPc::Idle(p);
  }
  bool poked = false;
};

TEST(T64Picker, FewEntriesAreNotRedrawnWhileMoving) {
  TempDir dir;
  const std::string path = dir.Write("tape.t64", T64(Entries(5), 30, 5));
  PokingSim sim;
  // The writer is set up by hand here so that it runs on the PokingSim.
  writer::Writer w(sim.pc);
  w.settings.InputFilePath = path;
  w.settings.InputFileName = "TAPE.T64";
  w.settings.InputKind = writer::kInputT64;
  // Six downs on five entries: the last ones have nowhere to go, and the arrow stays on row 9.
  for (int i = 0; i < 6; ++i) sim.TypeKey(pc::kScanDown, 0);
  sim.TypeKey(pc::kScanEnter, 13);
  ASSERT_EQ(pc::RunProgram(sim.pc, [&] { writer::T64Picker(w); }), pc::kExitOk);
  ASSERT_TRUE(sim.poked);
  for (int row = 5; row <= 9; ++row) {
    // A redrawn name would have replaced the mark. The arrow column must change all the same, so
    // moving may touch only that part.
    EXPECT_EQ(sim.pc.vga.CharAt(20, row), '#') << "row " << row;
    EXPECT_EQ(sim.pc.vga.RowText(row).substr(10, 2), row == 9 ? "->" : "  ") << "row " << row;
  }
  EXPECT_EQ(sim.pc.vga.RowText(10), Padded(""));
  // The name comes from the file and not from the screen, so the mark in it does not reach the
  // tape name.
  EXPECT_EQ(w.image.TapeName, Name(5));
}

// The first entry is a snapshot, the second ends at 1000h below its start at 2000h, and only the
// third can be loaded.
TEST(T64Picker, EnterIsRefusedOnEntriesThatCannotBeLoaded) {
  const std::vector<T64Item> items = {
      T64Item{.data = {1}, .name = "SNAPSHOT", .entryType = 3},
      T64Item{.start = 0x2000, .data = {2}, .name = "BROKEN", .end = 0x1000},
      T64Item{.start = 0x3000, .data = {3}, .name = "GOOD"},
  };
  struct Case {
    const char* label;
    int downs;
    bool thenChooseGood;
    std::string row25;
  };
  const Case cases[] = {
      {"snapshot: nothing happens", 0, false, ""},
      {"end below start: says why", 1, false,
       "Entry 02 cannot be loaded: its end address lies below its start address"},
      {"the message goes at the next key", 1, true, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Rig rig(dir.Write("tape.t64", T64(items, 3, 3)), writer::kInputT64);
    Down(rig, c.downs);
    Enter(rig);
    if (c.thenChooseGood) {
      // Moves on to the third entry from wherever the refused Enter left the arrow: one step from
      // entry 2.
      Down(rig, 2 - c.downs);
      Enter(rig);
    }
    const int code = rig.Run([&] { writer::T64Picker(rig.w); });
    // Without a further key the picker is still waiting when the simulated time runs out.
    EXPECT_EQ(code, c.thenChooseGood ? pc::kExitOk : pc::sim::kExitTimeLimit) << c.label;
    EXPECT_EQ(rig.sim.Row(25), Padded(c.row25)) << c.label;
    // One data byte plus the two load-address bytes makes 3. A refused entry must leave the count
    // at 0.
    EXPECT_EQ(rig.w.image.ByteCount, c.thenChooseGood ? 3 : 0) << c.label;
    EXPECT_EQ(rig.sim.bells, 0) << c.label;
  }
}

TEST(T64Picker, EscLeavesAClearedScreen) {
  TempDir dir;
  Rig rig(dir.Write("tape.t64", T64(Entries(3), 3, 3)), writer::kInputT64);
  Down(rig);
  rig.sim.TypeKey(0x1E, 'a');  // other keys do nothing
  rig.sim.TypeKey(pc::kScanEsc, 27);
  EXPECT_EQ(rig.Run([&] { writer::T64Picker(rig.w); }), pc::kExitOk);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(rig.sim.Row(row), Padded("")) << "row " << row;
  EXPECT_EQ(rig.sim.pc.vga.mode, 3);
  // The exit code is the same as after a choice, so a count of 0 is what shows that nothing was
  // loaded.
  EXPECT_EQ(rig.w.image.ByteCount, 0);
}

}  // namespace
