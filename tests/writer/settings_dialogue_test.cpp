// The settings screen, the machine and save type menus and the last question.

#include "common/text.h"
#include "front_end_fixture.h"

using frontend_test::Count;
using frontend_test::WriterRun;

namespace {

// Builds a settings row's label as the screen shows it: the text, its fillers and one blank before
// the value. Text and fillers come to 17 characters for FILENAME, START ADDRESS, END ADDRESS and
// FILE SIZE (8 + 9, 13 + 4, 11 + 6, 9 + 8) and to 18 for SIGNAL ENCODING (15 + 3), so the filler
// count depends on the text.
std::string Label(const char* text, int fillers) {
  return std::string(text) + std::string(fillers, common::kFiller) + ' ';
}

// A row of blanks only gives npos, and npos + 1 is 0, so the whole row is erased and compares
// equal to "".
std::string Trimmed(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// A five-byte program at $0801, as loaded from a PRG.
struct DialogueRun : WriterRun {
  // The end address is the one after the last byte: 2054 - 2049 gives the FILE SIZE of 5 that the
  // tests expect.
  DialogueRun() {
    w.image.TapeName = "HELLO";
    w.image.StartAddress = 2049;
    w.image.EndAddress = 2054;
  }
  // The settings block of the last pass.
  std::string LastBlock() const {
    // The block is printed again on each pass, so the search runs from the back. The result
    // reaches to the end of the transcript, menus and last question included; without a block it
    // is empty, and a find in it fails.
    const auto at = Transcript().rfind("FILENAME");
    return at == std::string::npos ? std::string() : Transcript().substr(at);
  }
};

TEST(SettingsDialogue, ShowsTheSettingsBlockWithPaddedLabels) {
  DialogueRun run;
  // With a name already set, the shortest way through takes three answers: no to CHANGE SETTINGS,
  // save type 1, no to START TRANSFER. Declining the transfer still ends with kExitOk.
  run.sim.Answers({"n", "1", "n"});
  EXPECT_EQ(run.Dialogue(), pc::kExitOk);
  const std::string block = Label("FILENAME", 9) + "HELLO\n" + Label("START ADDRESS", 4) +
                            "2049\n" + Label("END ADDRESS", 6) + "2054\n" + Label("FILE SIZE", 8) +
                            "5\n\n" + Label("SIGNAL ENCODING", 3) +
                            "C64\n\nCHANGE SETTINGS (Y/N) ?";
  // rfind looks for the last match, so position 0 says two things: the transcript opens with this
  // block, and the same block is not printed a second time.
  EXPECT_EQ(run.Transcript().rfind("\n" + block), 0u) << run.Transcript();
}

TEST(SettingsDialogue, SettingsBlockOnTheScreen) {
  DialogueRun run;
  // Yes to CHANGE SETTINGS, no to the file name, yes to the start address. A change leads straight
  // back to the settings block without asking for the signal encoding, so the last "n" already
  // answers the second CHANGE SETTINGS.
  run.sim.Answers({"y", "n", "y", "4096", "n"});
  EXPECT_EQ(run.Dialogue(), pc::sim::kExitOutOfInput);  // at the save type question
  const std::vector<std::string> rows = {
      "",
      Label("FILENAME", 9) + "HELLO",
      Label("START ADDRESS", 4) + "4096",
      Label("END ADDRESS", 6) + "4101",
      Label("FILE SIZE", 8) + "5",
      "",
      Label("SIGNAL ENCODING", 3) + "C64",
      "",
      "CHANGE SETTINGS (Y/N) ?n",
  };
  // Screen rows count from 1. The second pass has to stand at the top of the screen with nothing
  // left of the first one, and with the end moved along with the start: 4096 + 5 = 4101.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(Trimmed(run.sim.Row(static_cast<int>(i) + 1)), rows[i]) << "row " << i + 1;
  }
}

TEST(SettingsDialogue, TapeNameIsAskedOnceAndAgainOnlyAfterChangeFilename) {
  {  // an empty answer is kept and not asked for again
    DialogueRun run;
    run.w.image.TapeName.clear();
    // The empty first answer is the tape name. Then come yes to CHANGE SETTINGS, no to each of its
    // three questions, and no when the block returns. That makes two passes, hence two FILENAME
    // rows without a name below.
    run.sim.Answers({"", "y", "n", "n", "n", "n", "1", "n"});
    EXPECT_EQ(run.Dialogue(), pc::kExitOk);
    EXPECT_EQ(Count(run.Transcript(), "SAVE AS ?"), 1u);
    EXPECT_EQ(Count(run.Transcript(), Label("FILENAME", 9) + "\n"), 2u);
    EXPECT_TRUE(run.w.image.TapeName.empty());
  }
  {  // a name from the file is not asked for; CHANGE FILENAME asks, and the answer is upper-cased
    DialogueRun run;
    // The capital Y shows that the yes/no questions take either case. A new name ends the pass,
    // which is why CHANGE START ADDRESS must not turn up in the transcript.
    run.sim.Answers({"y", "Y", "new name", "n", "1", "n"});
    EXPECT_EQ(run.Dialogue(), pc::kExitOk);
    EXPECT_EQ(Count(run.Transcript(), "SAVE AS ?"), 1u);
    EXPECT_EQ(Count(run.Transcript(), "CHANGE START ADDRESS"), 0u);
    EXPECT_EQ(run.w.image.TapeName, "NEW NAME");
    EXPECT_NE(run.LastBlock().find(Label("FILENAME", 9) + "NEW NAME\n"), std::string::npos);
  }
}

// A tape header holds 16 characters of the name: a longer one is shown as it goes to tape, with
// a line saying it was cut, typed or given by --name alike.
TEST(SettingsDialogue, ALongTapeNameIsCutWhereItIsTypedAndSaysSo) {
  // Both ways must give the same transcript, the name behind SAVE AS ? included. The name has 22
  // characters, and the cut after the 16th falls right behind TWENTY.
  for (const bool option : {false, true}) {
    DialogueRun run;
    run.w.image.TapeName.clear();
    if (option) {
      run.w.settings.options.name = "a name of twenty chars";
    } else {
      run.sim.Answer("a name of twenty chars");
    }
    // The option has to answer the name question by itself: if the dialogue still waited for input
    // there, it would take this "n" as the name and every later answer would slip by one.
    run.sim.Answers({"n", "1", "n"});
    EXPECT_EQ(run.Dialogue(), pc::kExitOk);
    EXPECT_EQ(run.w.image.TapeName, "A NAME OF TWENTY");
    EXPECT_NE(run.Transcript().find("SAVE AS ?a name of twenty chars\n"
                                    "A tape name holds 16 characters: A NAME OF TWENTY\n"),
              std::string::npos)
        << run.Transcript();
    EXPECT_NE(run.LastBlock().find(Label("FILENAME", 9) + "A NAME OF TWENTY\n"), std::string::npos);
  }
  DialogueRun exact;  // 16 characters fit: no line
  exact.w.image.TapeName.clear();
  exact.sim.Answers({"sixteen chars ok", "n", "1", "n"});
  EXPECT_EQ(exact.Dialogue(), pc::kExitOk);
  EXPECT_EQ(Count(exact.Transcript(), "holds 16 characters"), 0u);
}

// A number outside 0..$FFFF, or text, is refused and asked for again (it would otherwise be cut
// to 16 bits, or leave the address as it was, unseen); no answer keeps the address.
TEST(SettingsDialogue, NewStartAddressMovesTheEndAndKeepsTheSize) {
  // The end is start + 5 in 16 bits: 65535 + 5 = 65540, which wraps to 4. The count of refused
  // answers is the number of times the error line must appear; an empty answer is not refused, it
  // leaves 2049 in place.
  struct Case {
    std::vector<std::string> answers;
    std::uint16_t start, end;
    std::size_t refused;
  } cases[] = {
      {{"4096"}, 4096, 4101, 0}, {{"$0C01"}, 3073, 3078, 0},
      {{"$c01"}, 3073, 3078, 0}, {{"ABC", "4096"}, 4096, 4101, 1},
      {{""}, 2049, 2054, 0},     {{"12x", ""}, 2049, 2054, 1},
      {{"65535"}, 65535, 4, 0},  {{"-1", "70000", "$FFFF"}, 65535, 4, 2},
  };
  for (const Case& c : cases) {
    const std::string label = c.answers.front();
    DialogueRun run;
    // The first two bytes of the buffer hold the load address, low byte first: $01 $08 is $0801.
    // The checks at the end of the loop show that a moved start changes StartAddress only, not
    // these bytes.
    run.w.image.ProgramBuffer[0] = 0x01;
    run.w.image.ProgramBuffer[1] = 0x08;
    run.sim.Answers({"y", "n", "y"});
    for (const std::string& a : c.answers) run.sim.Answer(a);
    run.sim.Answers({"n", "1", "n"});
    EXPECT_EQ(run.Dialogue(), pc::kExitOk) << label;
    EXPECT_EQ(run.w.image.StartAddress, c.start) << label;
    EXPECT_EQ(run.w.image.EndAddress, c.end) << label;
    EXPECT_NE(run.LastBlock().find(Label("START ADDRESS", 4) + std::to_string(c.start) + "\n"),
              std::string::npos)
        << label;
    // The size stays 5 even when the end has wrapped, as 4 - 65535 is 5 in 16 bits.
    EXPECT_NE(run.LastBlock().find(Label("FILE SIZE", 8) + "5\n"), std::string::npos) << label;
    EXPECT_EQ(Count(run.Transcript(), "A start address is 0 to 65535, or $0000 to $FFFF\n"),
              c.refused)
        << label;
    // The load-address slot stays as loaded.
    EXPECT_EQ(run.w.image.ProgramBuffer[0], 0x01);
    EXPECT_EQ(run.w.image.ProgramBuffer[1], 0x08);
  }
}

TEST(SettingsDialogue, MachineMenuChoosesTheSignalEncodingAndItsTimingSets) {
  // An answer outside the menu, an empty one or text picks the C64. Only the low byte of a number
  // counts: $102 is 258, its low byte is 2, so it picks the VIC20. A capital -X is plain text
  // here, unlike the -x that opens the fast menu.
  struct Case {
    const char* answer;
    std::uint8_t profile;
    const char* shown;
    bool c16Gaps;
    std::uint16_t shortCode, turboShortCode;
  } cases[] = {
      {"1", writer::kProfileC64, "C64", false, 47, 25},
      {"2", writer::kProfileVic20, "VIC20", false, 39, 22},
      {"3", writer::kProfilePet, "PET", false, 44, 36},  // the turbo part stays as it was
      {"4", writer::kProfileC16, "C16/+4", true, 58, 36},
      {"7", writer::kProfileC64, "C64", false, 47, 25},
      {"5", writer::kProfileC64, "C64", false, 47, 25},
      {"", writer::kProfileC64, "C64", false, 47, 25},
      {"-X", writer::kProfileC64, "C64", false, 47, 25},
      {"$102", writer::kProfileVic20, "VIC20", false, 39, 22},
  };
  for (const Case& c : cases) {
    DialogueRun run;
    // Timing left over from elsewhere, so every choice has to load its own.
    run.w.timing.shortCode = 36;
    // None of the machines loads 36, so a 36 found afterwards means the choice left the turbo
    // timing alone, as it does for PET and C16/+4.
    run.w.timing.turboShortCode = 36;
    run.sim.Answers({"y", "n", "n", "y", c.answer, "n", "1", "n"});
    EXPECT_EQ(run.Dialogue(), pc::kExitOk) << c.answer;
    const auto& s = run.w.settings;
    EXPECT_EQ(s.MachineProfile, c.profile) << c.answer;
    EXPECT_EQ(s.C16Gaps, c.c16Gaps) << c.answer;
    EXPECT_FALSE(s.FastSave64) << c.answer;
    EXPECT_EQ(run.w.timing.shortCode, c.shortCode) << c.answer;
    EXPECT_EQ(run.w.timing.turboShortCode, c.turboShortCode) << c.answer;
    EXPECT_NE(run.Transcript().find("1 - C64, 2 - VIC20, 3 - PET, 4 - C16/+4 ?"),
              std::string::npos);
    // Neither the fast menu nor a fast machine name may show up on the ordinary way through the
    // machine menu.
    EXPECT_EQ(Count(run.Transcript(), "FAST SAVE"), 0u) << c.answer;
    EXPECT_NE(run.LastBlock().find(Label("SIGNAL ENCODING", 3) + c.shown + "\n"), std::string::npos)
        << c.answer;
  }
}

// Only the exact answers 1 and 2 choose a fast format. Anything else falls back to the C64, even "
// 2" with its leading blank.
TEST(SettingsDialogue, HiddenFastMenu) {
  struct Case {
    const char* answer;
    std::uint8_t profile;
    const char* shown;
    bool fastSave;
    bool saveTypeMenu;
    std::uint16_t shortCode;
  } cases[] = {
      {"1", writer::kProfileFastSave64, "FAST SAVE 64", true, false, 47},
      {"2", writer::kProfileFastCbm, "FAST CBM", false, false, 27},
      {"3", writer::kProfileC64, "C64", false, true, 47},
      {" 2", writer::kProfileC64, "C64", false, true, 47},
  };
  for (const Case& c : cases) {
    DialogueRun run;
    run.sim.Answers({"y", "n", "n", "y", "-x", c.answer, "n"});
    // The fast formats skip the save type menu and go on to the last question, so an extra "1"
    // would be taken as the answer to START TRANSFER.
    if (c.saveTypeMenu) run.sim.Answer("1");
    run.sim.Answer("n");
    EXPECT_EQ(run.Dialogue(), pc::kExitOk) << c.answer;
    const auto& s = run.w.settings;
    EXPECT_NE(run.Transcript().find("1 - FAST SAVE, 2 - FAST CBM ?"), std::string::npos);
    EXPECT_EQ(s.MachineProfile, c.profile) << c.answer;
    EXPECT_EQ(s.FastSave64, c.fastSave) << c.answer;
    EXPECT_EQ(run.w.timing.shortCode, c.shortCode) << c.answer;
    EXPECT_EQ(run.w.timing.turboShortCode, 25) << c.answer;
    EXPECT_EQ(Count(run.Transcript(), "SAVE TYPE:"), c.saveTypeMenu ? 1u : 0u) << c.answer;
    // The fast formats set save type 2 together with header file type 1, a pair the save type menu
    // never gives: there, 2 goes with header type 3.
    EXPECT_EQ(s.SaveType, c.saveTypeMenu ? 1 : 2) << c.answer;
    EXPECT_EQ(s.HeaderFileType, 1) << c.answer;
    EXPECT_NE(run.LastBlock().find(Label("SIGNAL ENCODING", 3) + c.shown + "\n"), std::string::npos)
        << c.answer;
    EXPECT_NE(run.Transcript().find("START TRANSFER (Y/N) ?"), std::string::npos) << c.answer;
  }
}

TEST(SettingsDialogue, FastMenuTakesTheMachineMenusLine) {
  DialogueRun run;
  run.sim.Answers({"y", "n", "n", "y", "-x"});
  EXPECT_EQ(run.Dialogue(), pc::sim::kExitOutOfInput);  // at the fast menu's question
  int fastRow = 0;
  for (int row = 1; row <= 25; ++row) {
    // The machine menu must be gone from the whole screen, not just pushed to another row.
    EXPECT_EQ(run.sim.Row(row).find("1 - C64"), std::string::npos) << "row " << row;
    if (run.sim.Row(row).find("FAST SAVE") != std::string::npos) fastRow = row;
  }
  ASSERT_GT(fastRow, 1);
  // The fast menu's line is 29 characters long, the machine menu's 41, so without clearing the
  // line first the tail of the old text would still stand behind the question mark.
  EXPECT_EQ(Trimmed(run.sim.Row(fastRow)), "1 - FAST SAVE, 2 - FAST CBM ?");
  EXPECT_EQ(Trimmed(run.sim.Row(fastRow - 1)), "");
  EXPECT_EQ(Trimmed(run.sim.Row(fastRow - 2)), "CHANGE SIGNAL ENCODING (Y/N) ?y");
  EXPECT_EQ(common::cursorRow(run.w.console), fastRow);
  // Columns count from 1, so the cursor waits right behind the 29 characters.
  EXPECT_EQ(common::cursorColumn(run.w.console), 30);
}

// A save type that is not offered is refused and asked for again, where ending the run would
// leave a script that answered a line short none the wiser; the menu's own rules stay (0 and text
// are 1, the low byte counts).
TEST(SettingsDialogue, SaveTypeMenu) {
  // The answers run up to the first one accepted; those before it are refused. For the PET, 3 and
  // 7 are turned down and 1 is taken. 259 is $103, so its low byte 3 means turbo, while 4 is above
  // the menu.
  struct Case {
    const char* label;
    std::uint8_t profile;
    std::vector<std::string> answers;
    std::uint8_t saveType, headerFileType;
    bool turboVic;
  } cases[] = {
      {"C64 basic", writer::kProfileC64, {"1"}, 1, 1, false},
      {"C64 fixed", writer::kProfileC64, {"2"}, 2, 3, false},
      {"C64 turbo", writer::kProfileC64, {"3"}, 3, 1, false},
      {"C64 invalid counts as 0, then 1", writer::kProfileC64, {"abc"}, 1, 1, false},
      {"C64 0 becomes 1", writer::kProfileC64, {"0"}, 1, 1, false},
      {"C64 low byte of 259", writer::kProfileC64, {"259"}, 3, 1, false},
      {"C64 above 3", writer::kProfileC64, {"4", "2"}, 2, 3, false},
      {"VIC20 turbo", writer::kProfileVic20, {"3"}, 3, 1, true},
      {"VIC20 fixed", writer::kProfileVic20, {"2"}, 2, 3, false},
      {"PET fixed", writer::kProfilePet, {"2"}, 2, 3, false},
      {"PET turbo not offered", writer::kProfilePet, {"3", "7", "1"}, 1, 1, false},
      {"C16 turbo not offered", writer::kProfileC16, {"3", "2"}, 2, 3, false},
  };
  for (const Case& c : cases) {
    DialogueRun run;
    // The profile is set directly because the first "n" skips the machine menu.
    run.w.settings.MachineProfile = c.profile;
    run.sim.Answer("n");
    for (const std::string& a : c.answers) run.sim.Answer(a);
    run.sim.Answer("n");
    EXPECT_EQ(run.Dialogue(), pc::kExitOk) << c.label;
    const auto& s = run.w.settings;
    const std::string& t = run.Transcript();
    const bool turboOffered =
        c.profile == writer::kProfileC64 || c.profile == writer::kProfileVic20;
    EXPECT_NE(t.find("SAVE TYPE:\n          1) BASIC FILE\n          2) FIXED ADDRESS\n"),
              std::string::npos)
        << c.label;
    EXPECT_EQ(Count(t, "          3) TURBO TAPE 64\n"), c.profile == writer::kProfileC64 ? 1u : 0u);
    EXPECT_EQ(Count(t, "          3) TURBO TAPE VIC\n"),
              c.profile == writer::kProfileVic20 ? 1u : 0u);
    // The question comes once for each answer, and the refusal once less, since the last answer is
    // accepted.
    EXPECT_EQ(Count(t, turboOffered ? "1,2 OR 3 ?" : "1 OR 2 ?"), c.answers.size()) << c.label;
    EXPECT_EQ(Count(t, " is not offered\n"), c.answers.size() - 1) << c.label;
    EXPECT_EQ(Count(t, "START TRANSFER (Y/N) ?"), 1u) << c.label;
    EXPECT_EQ(run.sim.bells, 0) << c.label;
    EXPECT_EQ(s.SaveType, c.saveType) << c.label;
    EXPECT_EQ(s.HeaderFileType, c.headerFileType) << c.label;
    EXPECT_EQ(s.TurboVic, c.turboVic) << c.label;
  }
}

// The tape header keeps the 16-bit end; a note above the last question says that it wrapped and
// where the Commodore's loader stops: the ROM before the first byte, the turbo loaders after it.
TEST(SettingsDialogue, AnEndPastFFFFIsNotedBeforeTheLastQuestion) {
  const std::string rom = "The Commodore ends the load at ";
  // Ends are exclusive. $FFF0 to $FFFF does not wrap, but five bytes from $FFFB fill memory up to
  // $FFFF and give the end $0000. The turbo loader stores a byte, steps the address and goes on
  // while it is below the end: from $C000 it stops at $C001, but from $FFFF it steps to $0000,
  // which is still below $0004.
  struct Case {
    const char* label;
    std::uint16_t start, end;
    const char* saveType;
    std::string note;  // empty: none
  } cases[] = {
      {"ends below $FFFF", 0xFFF0, 0xFFFF, "1", ""},
      {"last byte at $FFFF", 0xFFFB, 0x0000, "2",
       "The end address wraps past $FFFF: the tape header gives $0000, below $FFFB.\n" + rom +
           "$FFFB, before the first byte.\n"},
      {"by its size", 0xC000, 0x6000, "1",
       "The end address wraps past $FFFF: the tape header gives $6000, below $C000.\n" + rom +
           "$C000, before the first byte.\n"},
      {"turbo", 0xC000, 0x6000, "3",
       "The end address wraps past $FFFF: the tape header gives $6000, below $C000.\n"
       "The turbo loader ends the load at $C001, after the first byte.\n"},
      {"turbo from $FFFF", 0xFFFF, 0x0004, "3",
       "The end address wraps past $FFFF: the tape header gives $0004, below $FFFF.\n"
       "The turbo loader goes on at $0000 after the first byte, up to $0004.\n"},
      {"turbo, one byte at $FFFF", 0xFFFF, 0x0000, "3",
       "The end address wraps past $FFFF: the tape header gives $0000, below $FFFF.\n"
       "The turbo loader ends the load at $0000, after the first byte.\n"},
  };
  for (const Case& c : cases) {
    DialogueRun run;
    run.w.image.StartAddress = c.start;
    run.w.image.EndAddress = c.end;
    run.sim.Answers({"n", c.saveType, "n"});
    EXPECT_EQ(run.Dialogue(), pc::kExitOk) << c.label;
    const std::string t = run.Transcript();
    const std::string menuEnd = std::string(c.saveType) + "\n\n";
    // The searched text runs from the menu answer to the last question without a gap, so a case
    // with an empty note also proves that no note was printed.
    EXPECT_NE(t.find(menuEnd + (c.note.empty() ? "" : c.note + "\n") + "START TRANSFER (Y/N) ?"),
              std::string::npos)
        << c.label << "\n"
        << t;
    // The specified values stay as they are.
    EXPECT_EQ(run.w.image.EndAddress, c.end) << c.label;
  }

  // A start moved with CHANGE START ADDRESS counts the same.
  DialogueRun moved;
  // $FFFE + 5 is $10003, kept as $0003.
  moved.sim.Answers({"y", "n", "y", "$FFFE", "n", "2", "n"});
  EXPECT_EQ(moved.Dialogue(), pc::kExitOk);
  EXPECT_NE(moved.Transcript().find("the tape header gives $0003, below $FFFE.\n" + rom +
                                    "$FFFE, before the first byte.\n\nSTART TRANSFER"),
            std::string::npos)
      << moved.Transcript();
}

// A T64 entry that lost bytes on loading says so in words, where END ADDRESS shows the shortened
// end, before the last question.
TEST(SettingsDialogue, AShortenedT64EntryIsNotedBeforeTheLastQuestion) {
  // ByteCount includes the two bytes of the load address: 12 leaves 10 program bytes and the end
  // $0801 + 10 = $080B. In the second case 65534 leaves 65532, and the end wraps to $07FD.
  struct Case {
    const char* label;
    std::uint16_t byteCount, end;
    std::uint32_t claimed;
    const char* note;
  } cases[] = {
      {"the image ends early", 12, 0x080B, 4096,
       "The image holds only 10 of this entry's 4096 bytes.\n"},
      {"the buffer is full", 65534, 0x07FD, 65535,
       "Only 65532 of this entry's 65535 bytes fit into a program.\n"},
  };
  for (const Case& c : cases) {
    DialogueRun run;
    run.w.image.StartAddress = 0x0801;
    run.w.image.EndAddress = c.end;
    run.w.image.ByteCount = c.byteCount;
    run.w.image.ClaimedBytes = c.claimed;
    run.sim.Answers({"n", "1", "n"});
    EXPECT_EQ(run.Dialogue(), pc::kExitOk) << c.label;
    const std::string t = run.Transcript();
    // The note has to follow the save type answer directly; what comes between it and the last
    // question is left open, as the second case also has an end below its start.
    const auto note = t.find(std::string("1\n\n") + c.note);
    EXPECT_NE(note, std::string::npos) << c.label << "\n" << t;
    EXPECT_LT(note, t.find("START TRANSFER (Y/N) ?")) << c.label;
    EXPECT_NE(run.LastBlock().find(Label("END ADDRESS", 6) + std::to_string(c.end) + "\n"),
              std::string::npos)
        << c.label;
  }
}

}  // namespace
