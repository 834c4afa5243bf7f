#include "pc/host/render.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/host/cp437.h"

namespace pc::host {

namespace {

constexpr int kBorder = 1;
constexpr char32_t kUpperHalfBlock = U'▀';
// A picture of fewer rows than this keeps them all: a caption would leave too little of it.
constexpr int kRowsForCaption = 8;

std::uint8_t Swap3(std::uint8_t c) {
  return static_cast<std::uint8_t>(((c & 1) << 2) | (c & 2) | ((c & 4) >> 2));
}

TermColour BorderColour(const Vga& vga) {
  return DacToRgb(vga.dac[vga.overscan & vga.pixelMask]);
}

int TextColumns(const Vga& vga) {
  // 40 and 80 are the text widths the BIOS modes have; anything else is not a text mode we know.
  return vga.columns == 40 ? 40 : 80;
}

bool BlankCell(std::uint8_t ch) {
  return ch == ' ' || ch == 0;
}

// Every cell in the border colour; the screen's own cells are drawn over it.
void PaintBorder(TermFrame& frame, TermColour colour) {
  for (auto& cell : frame.cells) cell = TermCell{U' ', 7, colour};
}

TermFrame ComposeText(const Vga& vga, TermSize size, bool trimToUsed) {
  const int columns = TextColumns(vga);
  const std::span<const std::uint8_t> memory = vga.ActiveText();
  const int cursorRow = std::clamp<int>(vga.cursorRow, 0, kTextRows - 1);
  const bool border = size.columns >= columns + 2 * kBorder && size.rows >= kTextRows + 2 * kBorder;
  const int margin = border ? kBorder : 0;
  const int shownRows = border ? kTextRows : std::clamp(size.rows, 1, kTextRows);
  const int shownColumns = border ? columns : std::clamp(size.columns, 1, columns);

  int top = std::clamp(cursorRow - (shownRows - 1), 0, kTextRows - shownRows);
  int bottom = top + shownRows - 1;
  if (trimToUsed) {
    int lastUsed = cursorRow;
    for (int row = kTextRows - 1; row > lastUsed; --row) {
      bool used = false;
      for (int col = 0; col < columns && !used; ++col) {
        used = !BlankCell(memory[static_cast<std::size_t>((row * columns + col) * 2)]);
      }
      if (used) lastUsed = row;
    }
    bottom = std::min(bottom, lastUsed);
    top = std::min(top, bottom);
  }

  TermFrame frame;
  frame.width = shownColumns + 2 * margin;
  frame.height = bottom - top + 1 + 2 * margin;
  frame.cells.resize(static_cast<std::size_t>(frame.width * frame.height));
  if (border) PaintBorder(frame, BorderColour(vga));
  for (int row = top; row <= bottom; ++row) {
    for (int col = 0; col < shownColumns; ++col) {
      const auto offset = static_cast<std::size_t>((row * columns + col) * 2);
      const std::uint8_t ch = memory[offset];
      const std::uint8_t attr = memory[offset + 1];
      TermCell& cell =
          frame.cells[static_cast<std::size_t>((row - top + margin) * frame.width + col + margin)];
      cell.glyph = Cp437ToUnicode(ch);
      cell.fg = CgaToAnsi(attr & 0x0F);
      // Bit 7 is blink (or a bright background): shown as the plain background.
      cell.bg = CgaToAnsi((attr >> 4) & 0x07);
    }
  }
  const int cursorCol = vga.cursorColumn;
  if (!vga.CursorHidden() && cursorRow >= top && cursorRow <= bottom && cursorCol < shownColumns) {
    frame.cursorVisible = true;
    frame.cursorX = cursorCol + margin;
    frame.cursorY = cursorRow - top + margin;
  }
  return frame;
}

TermFrame ComposeGraphics(const Vga& vga, TermSize size, std::string_view caption) {
  const bool border = size.columns >= 10 && size.rows >= 5;
  const int margin = border ? kBorder : 0;
  // The caption's row, where the terminal has one to spare besides a picture of a few rows.
  const int captionRows = !caption.empty() && size.rows >= kRowsForCaption ? 1 : 0;
  const int cellsWide = std::clamp(size.columns - 2 * margin, 1, kGraphicsWidth);
  const int cellsHigh = std::clamp(size.rows - 2 * margin - captionRows, 1, kGraphicsHeight / 2);
  const int pixelRows = cellsHigh * 2;  // half blocks

  std::array<TermColour, 256> colours;
  for (int i = 0; i < 256; ++i)
    colours[static_cast<std::size_t>(i)] = DacToRgb(vga.dac[i & vga.pixelMask]);

  TermFrame frame;
  frame.width = cellsWide + 2 * margin;
  frame.height = cellsHigh + 2 * margin + captionRows;
  frame.cells.resize(static_cast<std::size_t>(frame.width * frame.height));
  if (border) PaintBorder(frame, BorderColour(vga));
  if (captionRows != 0) {
    const auto first = static_cast<std::size_t>((frame.height - 1) * frame.width);
    for (int x = 0; x < frame.width; ++x) {
      const auto at = static_cast<std::size_t>(x);
      frame.cells[first + at] =
          TermCell{at < caption.size() ? static_cast<char32_t>(caption[at]) : U' ', 7, 0};
    }
  }

  // One colour for the pixels a half block covers: black only when none is lit, else the lit
  // colour with the fewest pixels there (the lower index on a tie). So a lit pixel never vanishes
  // by the scaling, and a thin line (a calibration mark) stays visible where it crosses an area
  // of another colour (a band of pulse dots), as it does on the screen itself. An OR of the
  // indices would do neither: 4 | 7 is 7, the mark lost in the band, and 1 | 2 a third colour.
  std::vector<std::pair<std::uint8_t, int>> counts;
  auto covered = [&](int cx, int py) {
    const int x0 = cx * kGraphicsWidth / cellsWide;
    const int x1 = std::max(x0 + 1, (cx + 1) * kGraphicsWidth / cellsWide);
    const int y0 = py * kGraphicsHeight / pixelRows;
    const int y1 = std::max(y0 + 1, (py + 1) * kGraphicsHeight / pixelRows);
    counts.clear();
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const std::uint8_t value = vga.graphics[static_cast<std::size_t>(y * kGraphicsWidth + x)];
        if (value == 0) continue;
        auto seen = std::find_if(counts.begin(), counts.end(),
                                 [value](const auto& c) { return c.first == value; });
        if (seen == counts.end()) {
          counts.emplace_back(value, 1);
        } else {
          ++seen->second;
        }
      }
    }
    std::uint8_t chosen = 0;
    int fewest = 0;
    for (const auto& [value, count] : counts) {
      if (chosen == 0 || count < fewest || (count == fewest && value < chosen)) {
        chosen = value;
        fewest = count;
      }
    }
    return chosen;
  };
  for (int cy = 0; cy < cellsHigh; ++cy) {
    for (int cx = 0; cx < cellsWide; ++cx) {
      TermCell& cell =
          frame.cells[static_cast<std::size_t>((cy + margin) * frame.width + cx + margin)];
      cell.glyph = kUpperHalfBlock;
      cell.fg = colours[covered(cx, 2 * cy)];
      cell.bg = colours[covered(cx, 2 * cy + 1)];
    }
  }
  return frame;
}

void AppendNumber(std::string& out, int n) {
  out += std::to_string(n);
}

void AppendColour(std::string& out, TermColour colour, bool background, ColourDepth depth) {
  if ((colour & kRgbColour) && depth == ColourDepth::Palette256) {
    out += background ? "48;5;" : "38;5;";
    AppendNumber(out, Palette256Of(colour));
    return;
  }
  if ((colour & kRgbColour) && depth == ColourDepth::Ansi16) colour = Ansi16Of(colour);
  if (colour & kRgbColour) {
    out += background ? "48;2;" : "38;2;";
    AppendNumber(out, static_cast<int>((colour >> 16) & 0xFF));
    out += ';';
    AppendNumber(out, static_cast<int>((colour >> 8) & 0xFF));
    out += ';';
    AppendNumber(out, static_cast<int>(colour & 0xFF));
  } else if (colour < 8) {
    AppendNumber(out, static_cast<int>((background ? 40 : 30) + colour));
  } else {
    AppendNumber(out, static_cast<int>((background ? 100 : 90) + (colour & 7)));
  }
}

void AppendMove(std::string& out, int x, int y) {
  out += "\x1b[";
  AppendNumber(out, y + 1);
  out += ';';
  AppendNumber(out, x + 1);
  out += 'H';
}

bool IsBlack(TermColour colour) {
  return (colour & kRgbColour) ? (colour & 0xFFFFFF) == 0 : colour == 0;
}

// A cell as a terminal without colour shows it: half blocks by which of their halves are lit,
// everything else in the terminal's own colours (the border is then blank).
TermCell Colourless(const TermCell& cell) {
  TermCell plain{cell.glyph, 7, 0};
  if (cell.glyph == kUpperHalfBlock) {
    const bool top = !IsBlack(cell.fg);
    const bool bottom = !IsBlack(cell.bg);
    plain.glyph = top ? (bottom ? U'█' : kUpperHalfBlock) : (bottom ? U'▄' : U' ');
  }
  return plain;
}

struct Rgb {
  int r, g, b;
};

Rgb RgbOf(TermColour colour) {
  return {static_cast<int>((colour >> 16) & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
          static_cast<int>(colour & 0xFF)};
}

int Distance(Rgb a, Rgb b) {
  return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

}  // namespace

ColourDepth ColourDepthFor(const char* noColor, const char* colorTerm, const char* term) {
  if (noColor != nullptr && noColor[0] != '\0') return ColourDepth::None;
  const std::string_view type = term != nullptr ? term : "";
  if (type == "linux") return ColourDepth::Ansi16;
  const std::string_view colours = colorTerm != nullptr ? colorTerm : "";
  if ((colours == "truecolor" || colours == "24bit") && !type.starts_with("screen")) {
    return ColourDepth::TrueColour;
  }
  return ColourDepth::Palette256;
}

std::uint8_t Palette256Of(TermColour colour) {
  static constexpr int kLevels[] = {0, 95, 135, 175, 215, 255};
  const Rgb c = RgbOf(colour);
  const auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
  const int r = level(c.r), g = level(c.g), b = level(c.b);
  const Rgb cube{kLevels[r], kLevels[g], kLevels[b]};
  // The grey ramp: 24 steps from 8 to 238.
  const int mean = (c.r + c.g + c.b) / 3;
  const int step = std::clamp((mean - 3) / 10, 0, 23);
  const int grey = 8 + 10 * step;
  if (Distance(c, {grey, grey, grey}) < Distance(c, cube)) {
    return static_cast<std::uint8_t>(232 + step);
  }
  return static_cast<std::uint8_t>(16 + 36 * r + 6 * g + b);
}

std::uint8_t Ansi16Of(TermColour colour) {
  // The ANSI colours as the usual VGA-like palettes draw them.
  static constexpr Rgb kAnsi[16] = {
      {0, 0, 0},     {170, 0, 0},    {0, 170, 0},    {170, 85, 0},
      {0, 0, 170},   {170, 0, 170},  {0, 170, 170},  {170, 170, 170},
      {85, 85, 85},  {255, 85, 85},  {85, 255, 85},  {255, 255, 85},
      {85, 85, 255}, {255, 85, 255}, {85, 255, 255}, {255, 255, 255},
  };
  const Rgb c = RgbOf(colour);
  std::uint8_t best = 0;
  for (std::uint8_t i = 1; i < 16; ++i) {
    if (Distance(c, kAnsi[i]) < Distance(c, kAnsi[best])) best = i;
  }
  return best;
}

TermColour DacToRgb(const DacColour& c) {
  auto scale = [](std::uint8_t v) {
    v &= 0x3F;
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
  };
  return RgbColour(scale(c.red), scale(c.green), scale(c.blue));
}

std::uint8_t CgaToAnsi(std::uint8_t cga) {
  return static_cast<std::uint8_t>(Swap3(cga & 7) | (cga & 8));
}

TermFrame ComposeFrame(const Vga& vga, TermSize size, bool trimToUsed, std::string_view caption) {
  size.columns = std::max(size.columns, 1);
  size.rows = std::max(size.rows, 1);
  return vga.TextMode() ? ComposeText(vga, size, trimToUsed) : ComposeGraphics(vga, size, caption);
}

void Renderer::AppendColours(std::string& out, const TermCell& cell) const {
  out += "\x1b[";
  AppendColour(out, cell.fg, false, depth_);
  out += ';';
  AppendColour(out, cell.bg, true, depth_);
  out += 'm';
}

std::string Renderer::Draw(const TermFrame& frame) {
  std::string cells;
  const bool full = !valid_ || frame.width != last_.width;
  if (full) {
    cells += "\x1b[0m\x1b[H\x1b[2J";
    coloursKnown_ = false;
    x_ = 0;
    y_ = 0;
  }
  const bool colour = depth_ != ColourDepth::None;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const TermCell& given = frame.At(x, y);
      if (!full && y < last_.height && given == last_.At(x, y)) continue;
      const TermCell cell = colour ? given : Colourless(given);
      if (x != x_ || y != y_) AppendMove(cells, x, y);
      if (colour && (!coloursKnown_ || cell.fg != fg_ || cell.bg != bg_)) {
        AppendColours(cells, cell);
        fg_ = cell.fg;
        bg_ = cell.bg;
        coloursKnown_ = true;
      }
      AppendUtf8(cells, cell.glyph);
      // After the last column a terminal may hold the cursor in a pending wrap; never rely on it.
      x_ = x + 1 < frame.width ? x + 1 : -1;
      y_ = y;
    }
  }
  if (!full && frame.height < last_.height) {
    // The frame got shorter: clear what the longer one left below it.
    AppendMove(cells, 0, frame.height);
    cells += "\x1b[0m\x1b[J";
    coloursKnown_ = false;
    x_ = 0;
    y_ = frame.height;
  }

  std::string out;
  const bool drew = !cells.empty();
  // The cursor stays hidden while cells are drawn, so it does not flicker across the screen.
  if (drew && cursorShown_ != 0) out += "\x1b[?25l";
  out += cells;
  if (frame.cursorVisible) {
    if (x_ != frame.cursorX || y_ != frame.cursorY) {
      AppendMove(out, frame.cursorX, frame.cursorY);
      x_ = frame.cursorX;
      y_ = frame.cursorY;
    }
    if (drew || cursorShown_ != 1) out += "\x1b[?25h";
    cursorShown_ = 1;
  } else {
    if (!drew && cursorShown_ != 0) out += "\x1b[?25l";
    cursorShown_ = 0;
  }
  last_ = frame;
  valid_ = true;
  return out;
}

}  // namespace pc::host
