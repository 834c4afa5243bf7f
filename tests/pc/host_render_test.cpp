#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/host/cp437.h"
#include "pc/host/render.h"

namespace pc::host {
namespace {

void Put(Vga& vga, int column, int row, std::string_view text, std::uint8_t attr = 0x07) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto offset = static_cast<std::size_t>((row * 80 + column) * 2) + 2 * i;
    vga.colourText[offset] = static_cast<std::uint8_t>(text[i]);
    vga.colourText[offset + 1] = attr;
  }
}

Vga BlankScreen() {
  Vga vga;
  vga.mode = 3;
  vga.columns = 80;
  for (int row = 0; row < kTextRows; ++row) Put(vga, 0, row, std::string(80, ' '));
  vga.cursorShape = 0x2000;  // hidden, unless a test shows it
  return vga;
}

std::string Utf8(std::uint8_t byte) {
  std::string s;
  AppendCp437(s, byte);
  return s;
}

TEST(HostCp437, ScreenBytesShowAsTheirGlyphs) {
  const struct {
    std::uint8_t byte;
    const char* utf8;
  } cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x07, "•"}, {0x0D, "♪"}, {0x1B, "←"},
      {0x1F, "▼"}, {'A', "A"},  {0x7F, "⌂"}, {0x80, "Ç"}, {0xB3, "│"},
      {0xC4, "─"}, {0xC5, "┼"}, {0xDF, "▀"}, {0xFA, "·"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8(c.byte), c.utf8) << int{c.byte};
}

TEST(HostRender, AttributeColoursSwapRedAndBlue) {
  const struct {
    std::uint8_t attr;
    TermColour fg, bg;
  } cases[] = {
      {0x07, 7, 0},   // light grey on black
      {0x01, 4, 0},   // CGA blue is ANSI blue (4)
      {0x04, 1, 0},   // CGA red is ANSI red (1)
      {0x06, 3, 0},   // brown: red and green
      {0x0C, 9, 0},   // bright red
      {0x09, 12, 0},  // bright blue
      {0x1F, 15, 4},  // white on blue
      {0x47, 7, 1},   // on red
      {0xC7, 7, 1},   // blink bit ignored
  };
  for (const auto& c : cases) {
    Vga vga = BlankScreen();
    Put(vga, 0, 0, "x", c.attr);
    const TermFrame frame = ComposeFrame(vga, {80, 25});
    EXPECT_EQ(frame.At(0, 0).fg, c.fg) << int{c.attr};
    EXPECT_EQ(frame.At(0, 0).bg, c.bg) << int{c.attr};
  }
}

TEST(HostRender, SgrCodesForBrightAndRgbColours) {
  Vga vga = BlankScreen();
  Put(vga, 0, 0, "A", 0x1C);  // bright red on blue
  Renderer renderer;
  const std::string out = renderer.Draw(ComposeFrame(vga, {80, 25}));
  EXPECT_NE(out.find("\x1b[91;44mA"), std::string::npos);

  vga.overscan = 252;
  vga.dac[4] = {42, 0, 0};
  vga.dac[252] = {};
  vga.pixelMask = 0x07;
  const std::string framed = Renderer().Draw(ComposeFrame(vga, {100, 30}));
  EXPECT_NE(framed.find("\x1b[37;48;2;170;0;0m "), std::string::npos);
}

TEST(HostRender, SecondFrameSendsOnlyWhatChanged) {
  Vga vga = BlankScreen();
  Put(vga, 0, 0, "READY.");
  Renderer renderer;
  const std::string first = renderer.Draw(ComposeFrame(vga, {80, 25}));
  EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(first.find("READY."), std::string::npos);

  EXPECT_EQ(renderer.Draw(ComposeFrame(vga, {80, 25})), "");

  Put(vga, 5, 2, "\xB3");
  EXPECT_EQ(renderer.Draw(ComposeFrame(vga, {80, 25})), "\x1b[3;6H│");

  // Showing the cursor moves the terminal's cursor there and shows it, nothing more.
  vga.cursorShape = 0x0607;
  vga.cursorColumn = 10;
  vga.cursorRow = 4;
  EXPECT_EQ(renderer.Draw(ComposeFrame(vga, {80, 25})), "\x1b[5;11H\x1b[?25h");
}

TEST(HostRender, BorderShowsTheOverscanColourUnderThePixelMask) {
  Vga vga = BlankScreen();
  vga.overscan = 252;
  vga.dac[252] = {};        // black under mask FFh
  vga.dac[4] = {42, 0, 0};  // the standard red under mask 07h
  vga.pixelMask = 0xFF;
  TermFrame frame = ComposeFrame(vga, {82, 27});
  ASSERT_EQ(frame.width, 82);
  ASSERT_EQ(frame.height, 27);
  EXPECT_EQ(frame.At(0, 0).bg, RgbColour(0, 0, 0));
  vga.pixelMask = 0x07;
  frame = ComposeFrame(vga, {82, 27});
  EXPECT_EQ(frame.At(0, 0).bg, RgbColour(170, 0, 0));
  EXPECT_EQ(frame.At(81, 26).bg, RgbColour(170, 0, 0));
  EXPECT_EQ(frame.At(1, 1).bg, 0u);  // the text area is not the border

  // Too small for a frame: no border, the text starts in the corner.
  EXPECT_EQ(ComposeFrame(vga, {81, 27}).width, 80);
}

TEST(HostRender, ShortTerminalShowsTheRowsUpToTheCursor) {
  Vga vga = BlankScreen();
  Put(vga, 0, 11, "first shown");
  Put(vga, 0, 20, "prompt ?");
  vga.cursorShape = 0x0607;
  vga.cursorRow = 20;
  vga.cursorColumn = 9;
  const TermFrame frame = ComposeFrame(vga, {80, 10});
  ASSERT_EQ(frame.height, 10);
  EXPECT_EQ(frame.At(0, 0).glyph, U'f');
  EXPECT_EQ(frame.At(0, 9).glyph, U'p');
  EXPECT_TRUE(frame.cursorVisible);
  EXPECT_EQ(frame.cursorY, 9);
  EXPECT_EQ(frame.cursorX, 9);
}

TEST(HostRender, FinalFrameEndsAfterTheLastUsedRow) {
  Vga vga = BlankScreen();
  Put(vga, 0, 0, "PRESS RECORD & PLAY ON TAPE");
  Put(vga, 0, 3, "Saving GAME.TAP");
  vga.cursorRow = 4;
  EXPECT_EQ(ComposeFrame(vga, {80, 25}, true).height, 5);
  EXPECT_EQ(ComposeFrame(vga, {82, 27}, true).height, 7);  // with the border rows

  // Drawn after the full screen, the shorter frame clears what lay below it.
  Renderer renderer;
  renderer.Draw(ComposeFrame(vga, {80, 25}));
  const std::string out = renderer.Draw(ComposeFrame(vga, {80, 25}, true));
  EXPECT_NE(out.find("\x1b[6;1H\x1b[0m\x1b[J"), std::string::npos);
  EXPECT_EQ(renderer.RowBelow(), 5);
}

TEST(HostRender, GraphicsScaledDownKeepEveryLitPixel) {
  Vga vga = BlankScreen();
  vga.mode = 0x13;
  vga.graphics.fill(0);
  vga.dac[0] = {};
  vga.dac[7] = {42, 42, 42};
  vga.dac[4] = {42, 0, 0};
  vga.graphics[199 * kGraphicsWidth + 317] = 7;  // one dot, bottom right
  vga.graphics[0] = 4;                           // one mark, top left
  // 40 x 10 cells inside the border: 8 x 10 pixels to each half block.
  const TermFrame frame = ComposeFrame(vga, {42, 12});
  ASSERT_EQ(frame.width, 42);
  ASSERT_EQ(frame.height, 12);
  const TermColour grey = RgbColour(170, 170, 170), red = RgbColour(170, 0, 0);
  const TermColour black = RgbColour(0, 0, 0);
  EXPECT_EQ(frame.At(40, 10).glyph, U'▀');
  EXPECT_EQ(frame.At(40, 10).fg, black);
  EXPECT_EQ(frame.At(40, 10).bg, grey);
  EXPECT_EQ(frame.At(1, 1).fg, red);
  EXPECT_EQ(frame.At(1, 1).bg, black);
  int lit = 0;
  for (int y = 1; y <= 10; ++y) {
    for (int x = 1; x <= 40; ++x)
      lit += (frame.At(x, y).fg != black) + (frame.At(x, y).bg != black);
  }
  EXPECT_EQ(lit, 2);
}

TEST(HostRender, GraphicsCellOfSeveralColoursShowsTheThinnest) {
  struct Pixel {
    int x, y;
    std::uint8_t colour;
  };
  struct Case {
    const char* label;
    std::vector<Pixel> pixels;  // inside the top half of the first cell: 8 x 10 pixels
    std::uint8_t shown;
  };
  const Case cases[] = {
      // A mark's column through a band of dots two columns wide, as on the calibration screen.
      {"a line crossing a band",
       {{3, 0, 4}, {3, 5, 4}, {4, 0, 7}, {5, 0, 7}, {4, 5, 7}, {5, 5, 7}},
       4},
      {"one pixel each: the lower index", {{0, 0, 7}, {7, 9, 4}}, 4},
      {"never a colour that is not there", {{0, 0, 1}, {1, 0, 2}, {2, 0, 2}}, 1},
      {"one colour alone", {{6, 6, 2}, {7, 7, 2}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Vga vga = BlankScreen();
    vga.mode = 0x13;
    vga.graphics.fill(0);
    for (const Pixel& p : c.pixels) {
      vga.graphics[static_cast<std::size_t>(p.y * kGraphicsWidth + p.x)] = p.colour;
    }
    const TermFrame frame = ComposeFrame(vga, {42, 12});
    EXPECT_EQ(frame.At(1, 1).fg, DacToRgb(vga.dac[c.shown]));
  }
}

TEST(HostRender, ColourDepthFromTheEnvironment) {
  struct Case {
    const char* noColor;
    const char* colorTerm;
    const char* term;
    ColourDepth depth;
  } cases[] = {
      {nullptr, "truecolor", "xterm-256color", ColourDepth::TrueColour},
      {nullptr, "24bit", "xterm", ColourDepth::TrueColour},
      {nullptr, nullptr, "xterm-256color", ColourDepth::Palette256},
      {nullptr, nullptr, nullptr, ColourDepth::Palette256},
      // GNU screen passes COLORTERM on from the terminal it runs in, and draws 256 colours.
      {nullptr, "truecolor", "screen", ColourDepth::Palette256},
      {nullptr, "truecolor", "screen.xterm-256color", ColourDepth::Palette256},
      {nullptr, nullptr, "linux", ColourDepth::Ansi16},
      {"1", "truecolor", "xterm", ColourDepth::None},
      {"", "truecolor", "xterm", ColourDepth::TrueColour},  // set but empty: no request
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColourDepthFor(c.noColor, c.colorTerm, c.term), c.depth)
        << (c.colorTerm ? c.colorTerm : "-") << " " << (c.term ? c.term : "-");
  }
}

TEST(HostRender, TwentyFourBitColoursMapToTheNearestPaletteColour) {
  EXPECT_EQ(Palette256Of(RgbColour(0, 0, 0)), 16);
  EXPECT_EQ(Palette256Of(RgbColour(255, 255, 255)), 231);
  EXPECT_EQ(Palette256Of(RgbColour(170, 0, 0)), 124);      // the cube's (175, 0, 0)
  EXPECT_EQ(Palette256Of(RgbColour(128, 128, 128)), 244);  // the grey ramp's 128
  EXPECT_EQ(Palette256Of(RgbColour(0, 95, 255)), 27);
  EXPECT_EQ(Ansi16Of(RgbColour(170, 0, 0)), 1);
  EXPECT_EQ(Ansi16Of(RgbColour(255, 255, 255)), 15);
  EXPECT_EQ(Ansi16Of(RgbColour(64, 64, 64)), 8);
}

// The calibration screen's dots in each depth: 24-bit, the 256-colour palette (GNU screen shows
// 24-bit codes as grey stripes), and without colour the half blocks by which halves are lit.
TEST(HostRender, GraphicsInEveryColourDepth) {
  Vga vga = BlankScreen();
  vga.mode = 0x13;
  vga.graphics.fill(0);
  vga.dac[7] = {42, 42, 42};
  vga.graphics[0] = 7;                       // top half of the first cell
  vga.graphics[1 * kGraphicsWidth + 8] = 7;  // bottom half of the second
  vga.graphics[16] = 7;                      // both halves of the third
  vga.graphics[1 * kGraphicsWidth + 16] = 7;
  const TermFrame frame = ComposeFrame(vga, {40, 100});  // no border: 8 x 2 pixels a cell
  ASSERT_EQ(frame.width, 40);
  const std::string full = Renderer(ColourDepth::TrueColour).Draw(frame);
  EXPECT_NE(full.find("38;2;170;170;170"), std::string::npos);
  const std::string palette = Renderer(ColourDepth::Palette256).Draw(frame);
  EXPECT_EQ(palette.find(";2;"), std::string::npos);
  EXPECT_NE(palette.find("38;5;248"), std::string::npos);
  const std::string plain = Renderer(ColourDepth::None).Draw(frame);
  // No colour set, only reset: every "ESC [ ... m" is "ESC [ 0 m".
  for (std::size_t at = plain.find("\x1b["); at != std::string::npos;
       at = plain.find("\x1b[", at + 1)) {
    const std::size_t end = plain.find_first_not_of("0123456789;", at + 2);
    if (end != std::string::npos && plain[end] == 'm') {
      EXPECT_EQ(plain.substr(at, end - at + 1), "\x1b[0m");
    }
  }
  EXPECT_NE(plain.find("▀▄█"), std::string::npos) << plain;
}

// The caption goes below the picture where the terminal has a row to spare for it.
TEST(HostRender, CaptionBelowThePictureWhereThereIsARow) {
  Vga vga = BlankScreen();
  vga.mode = 0x13;
  vga.graphics.fill(0);
  const TermFrame tall = ComposeFrame(vga, {82, 27}, false, "Speed 57   Esc: end");
  ASSERT_EQ(tall.height, 27);
  std::u32string last;
  for (int x = 0; x < 19; ++x) last += tall.At(x, 26).glyph;
  EXPECT_EQ(last, U"Speed 57   Esc: end");
  EXPECT_EQ(tall.At(0, 25).glyph, U' ');  // the border's bottom row above it
  EXPECT_EQ(ComposeFrame(vga, {82, 7}, false, "Speed 57").height, 7);  // too few rows
  EXPECT_EQ(tall.At(1, 24).glyph, U'▀');
}

}  // namespace
}  // namespace pc::host
