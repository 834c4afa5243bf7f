// Code page 437, the PC's screen character set, as Unicode: the byte a program puts in video
// memory and the character a terminal has to show for it.
#pragma once

#ifndef CBMTAPE_LINKS_PC_HOST
#error "pc/host is the host back end: only targets that link cbm_pc_host include it"
#endif

#include <cstdint>
#include <string>

namespace pc::host {

// The glyph of a screen byte. The control range 01h-1Fh and 7Fh are the PC's graphic glyphs (a
// text screen shows them; a terminal must not see them as controls); 00h shows as a blank.
char32_t Cp437ToUnicode(std::uint8_t byte);

// Appends `codePoint` to `out` in UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

// Appends the UTF-8 glyph of a screen byte.
inline void AppendCp437(std::string& out, std::uint8_t byte) {
  AppendUtf8(out, Cp437ToUnicode(byte));
}

}  // namespace pc::host
