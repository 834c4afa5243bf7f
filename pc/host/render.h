// The screen as a terminal shows it. Composing turns the video state (text cells or the 320x200
// pixels, cursor, border) into a grid of terminal cells for a terminal of a given size; the
// renderer turns a grid into the bytes that bring the terminal from the last grid it drew to the
// new one. Both are plain functions of their inputs, so they are tested without a terminal.
#pragma once

#ifndef CBMTAPE_LINKS_PC_HOST
#error "pc/host is the host back end: only targets that link cbm_pc_host include it"
#endif

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/devices.h"

namespace pc::host {

// A terminal colour: an ANSI palette index (0..15), or 24-bit RGB with kRgbColour set.
using TermColour = std::uint32_t;
inline constexpr TermColour kRgbColour = 0x1000000;
constexpr TermColour RgbColour(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return kRgbColour | (TermColour{r} << 16) | (TermColour{g} << 8) | b;
}
// A VGA DAC register (6 bits per primary) as 24-bit colour.
TermColour DacToRgb(const DacColour& colour);
// A CGA attribute's low nibble as an ANSI index: CGA counts blue=1, green=2, red=4, ANSI red=1,
// green=2, blue=4; bit 3 (bright) stays.
std::uint8_t CgaToAnsi(std::uint8_t cgaColour);

// What colours the terminal draws: none (NO_COLOR), the 16 ANSI colours, the 256 of the xterm
// palette, or 24-bit colour. Palette indices (the text screen's) are drawn as they are in every
// depth but None; a 24-bit colour (the border, the calibration screen) is drawn as the palette
// colour nearest to it below TrueColour.
enum class ColourDepth { None, Ansi16, Palette256, TrueColour };

// The depth a terminal program reads from its environment (null for an unset variable): NO_COLOR
// set and not empty turns colour off; COLORTERM "truecolor" or "24bit" gives 24-bit colour, except
// for the terminals known to drop it (GNU screen's "screen" types); the Linux console ("linux")
// has 16 colours; every other terminal gets the 256-colour palette.
ColourDepth ColourDepthFor(const char* noColor, const char* colorTerm, const char* term);

// The xterm palette index nearest to a 24-bit colour (the 6x6x6 cube or the grey ramp), and the
// ANSI colour (0..15) nearest to it.
std::uint8_t Palette256Of(TermColour rgb);
std::uint8_t Ansi16Of(TermColour rgb);

struct TermCell {
  char32_t glyph = U' ';
  TermColour fg = 7;
  TermColour bg = 0;
  bool operator==(const TermCell&) const = default;
};

struct TermSize {
  int columns = 80;
  int rows = 25;
};

struct TermFrame {
  int width = 0;
  int height = 0;
  std::vector<TermCell> cells;  // row by row
  bool cursorVisible = false;
  int cursorX = 0;  // 0-based terminal cell
  int cursorY = 0;

  const TermCell& At(int x, int y) const { return cells[static_cast<std::size_t>(y * width + x)]; }
};

// The text screen inside a one-cell border frame when the terminal has room for it; else as many
// text rows as fit, chosen so the cursor's row is among them. `trimToUsed` ends the grid after the
// last row that holds text or the cursor (the final screen a program leaves behind). Mode 13h is
// drawn with upper half blocks, two pixel rows to a cell, scaled down to the terminal with every
// lit pixel kept: a half block shows the lit colour with the fewest pixels among those it covers.
// `caption` (the program's line beside the screen) goes below the 320x200 picture when the
// terminal has a row for it; the picture gives up a row to it.
TermFrame ComposeFrame(const Vga& vga, TermSize size, bool trimToUsed = false,
                       std::string_view caption = {});

class Renderer {
 public:
  explicit Renderer(ColourDepth depth = ColourDepth::TrueColour) : depth_(depth) {}

  // Bytes that change the terminal from the last frame drawn to `frame`: only cells that differ,
  // or every cell after Invalidate (or a change of width), which clears the terminal first.
  std::string Draw(const TermFrame& frame);
  void Invalidate() {
    valid_ = false;
    cursorShown_ = -1;
  }
  // The terminal row (0-based) below the last frame drawn.
  int RowBelow() const { return valid_ ? last_.height : 0; }

 private:
  void AppendColours(std::string& out, const TermCell& cell) const;

  ColourDepth depth_;
  TermFrame last_;
  bool valid_ = false;
  // What the terminal is known to be in, so unchanged state is not sent again.
  TermColour fg_ = 0, bg_ = 0;
  bool coloursKnown_ = false;
  int x_ = -1, y_ = -1;   // -1: unknown
  int cursorShown_ = -1;  // -1 unknown, 0 hidden, 1 shown
};

}  // namespace pc::host
