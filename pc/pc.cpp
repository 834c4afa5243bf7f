#include "pc/pc.h"

namespace pc {

namespace {
// Thrown only by Pc::Exit and caught only by RunProgram.
struct ProgramEnd {
  int code;
};
}  // namespace

Pc::Pc(Backend& backend) : backend_(backend) {}

std::uint8_t Pc::In(std::uint16_t) { return 0xFF; }
void Pc::Out(std::uint16_t, std::uint8_t) {}
void Pc::BiosSetMode(std::uint8_t) {}
VideoModeInfo Pc::BiosReadMode() const { return {vga.mode, vga.columns}; }
void Pc::BiosSetCursorShape(std::uint16_t) {}
void Pc::BiosSetCursorPosition(std::uint8_t, std::uint8_t) {}
CursorPosition Pc::BiosReadCursorPosition() const { return {vga.cursorColumn, vga.cursorRow}; }
void Pc::BiosTeletype(std::uint8_t) {}
void Pc::BiosSetOverscan(std::uint8_t) {}
void Pc::BiosSetDacRegister(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) {}
void Pc::BiosWait(std::uint32_t) {}
std::optional<std::uint16_t> Pc::BiosPeekKey() { return bda.PeekKey(); }
std::uint16_t Pc::BiosReadKey() { return 0; }
void Pc::KeyEvent(std::uint8_t, std::uint8_t, bool) {}
void Pc::EnableInterrupts() { interruptsEnabled_ = true; }
void Pc::TimerInterrupt() {}
void Pc::DosPrint(std::string_view text) { backend_.ConsoleText(text); }
std::string Pc::ReadLine(std::size_t maxLength, const LineEcho& echo) {
  return backend_.ReadLine(*this, maxLength, echo);
}

void Pc::Exit(int code) {
  backend_.BeforeExit(*this, code);
  throw ProgramEnd{code};
}

int RunProgram(Pc& /*pc*/, const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramEnd& end) {
    return end.code;
  }
  return kExitOk;
}

std::optional<int> PrinterPortIndex(std::uint16_t base) {
  switch (base) {
    case kLpt1Base:
      return 0;
    case kLpt2Base:
      return 1;
    case kLpt3Base:
      return 2;
    default:
      return std::nullopt;
  }
}

}  // namespace pc
