// Signal that forms no block tapeget reads: another tool's turbo format after its standard loader
// block, say. The search for a block sees every pulse between two blocks; those that come in
// windows of a steady spread (a tape format's two or three lengths, unlike the noise between
// programs) count as signal. When the search finds a block, its leader is the last long steady run
// before it, and the signal before that run was read by nobody; at the end of a signal file all of
// it was. A stretch long enough to hold a program is shown, with its length and where it began on
// the tape, and the run does not end as clean unless something read after it was saved.
#include <algorithm>
#include <cstdio>
#include <string>

#include "reader/reader.h"

namespace reader {

namespace {

constexpr std::uint32_t kWindowPulses = 32;
// A window is signal when its longest pulse is at most this many times its shortest (the C16/+4's
// long pulse is four of its short ones), none of them shorter than noise's crossings usually are.
constexpr PulseUnits kWindowSpread = 4;
constexpr PulseUnits kShortestSignal = 15;
// A steady run long enough to be a leader, and how steady: within a quarter of its mean.
constexpr std::uint32_t kLeaderPulses = 100;
constexpr std::uint32_t kSteadiness = 4;
// Pulse units a second (one unit is about 3 microseconds), and the least stretch that is shown:
// two seconds hold about 600 bytes of the slowest turbo format.
constexpr std::uint64_t kUnitsPerSecond = 332500;
constexpr std::uint64_t kLeastShown = 2 * kUnitsPerSecond;
constexpr std::uint64_t kTenths = 10;
constexpr std::uint64_t kSecondsPerMinute = 60;

void ResetWindow(UnreadWatch& u) {
  u.count = 0;
  u.lo = 0xFFFF;
  u.hi = 0;
  u.windowTime = 0;
}

std::string TimeText(std::uint64_t units) {
  const std::uint64_t tenths = units * kTenths / kUnitsPerSecond;
  return std::to_string(tenths / kTenths) + "." + std::to_string(tenths % kTenths);
}

std::string PlaceText(std::uint64_t units) {
  const std::uint64_t seconds = units / kUnitsPerSecond;
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu",
                static_cast<unsigned long long>(seconds / kSecondsPerMinute),
                static_cast<unsigned long long>(seconds % kSecondsPerMinute));
  return text;
}

}  // namespace

void BeginUnreadWatch(Reader& r) {
  UnreadWatch& u = r.unread;
  const std::uint64_t unread = u.unread, from = u.unreadFrom;
  u = UnreadWatch{};
  // What earlier searches passed over and was not shown yet stays: a block between them that was
  // found but read as nothing does not end the stretch.
  u.unread = unread;
  u.unreadFrom = from;
  u.active = true;
  ResetWindow(u);
}

void EndUnreadWatch(Reader& r, bool blockFound) {
  UnreadWatch& u = r.unread;
  if (!u.active) return;
  u.active = false;
  // A search stopped inside a leader passed over nothing but what came before the leader.
  std::uint64_t passed = u.signal;
  if (blockFound && u.leaderSeen) passed = u.signalBeforeLeader;
  if (!blockFound && u.runLength >= kLeaderPulses) passed = u.signalAtRunStart;
  if (passed == 0) return;
  if (u.unread == 0) u.unreadFrom = u.firstAt;
  u.unread += passed;
}

void WatchUnread(Reader& r) {
  UnreadWatch& u = r.unread;
  const PulseStreamState& p = r.pulses;
  const PulseUnits length = p.WidePulse;
  if (p.CurrentPulse == 0 && length == 0) {
    ResetWindow(u);
    u.runLength = 0;
    return;
  }
  const std::uint64_t span = p.SignalTime - p.PulseStart;
  if (u.count == 0) u.windowStart = p.PulseStart;
  ++u.count;
  u.lo = std::min(u.lo, length);
  u.hi = std::max(u.hi, length);
  u.windowTime += span;
  if (u.count == kWindowPulses) {
    if (u.lo >= kShortestSignal && u.hi <= kWindowSpread * u.lo) {
      if (!u.any) u.firstAt = u.windowStart;
      u.any = true;
      u.signal += u.windowTime;
    }
    ResetWindow(u);
  }
  const std::uint32_t apart = length > u.runMean ? length - u.runMean : u.runMean - length;
  if (u.runLength > 0 && apart * kSteadiness <= u.runMean) {
    ++u.runLength;
    u.runSum += length;
    u.runMean = static_cast<PulseUnits>(u.runSum / u.runLength);
    if (u.runLength == kLeaderPulses) {
      u.signalBeforeLeader = u.signalAtRunStart;
      u.leaderSeen = true;
    }
    return;
  }
  u.runLength = 1;
  u.runSum = length;
  u.runMean = length;
  u.signalAtRunStart = u.signal;
}

bool ShowUnread(Reader& r) {
  UnreadWatch& u = r.unread;
  if (u.unread < kLeastShown) return false;
  common::TeletypeText(r.console, "\r\n" + PaddedLabel("UNREAD") + TimeText(u.unread) +
                                      " SECONDS OF SIGNAL FROM " + PlaceText(u.unreadFrom) +
                                      ", NO FORMAT READ HERE\r\n");
  u.unread = 0;
  r.output.unreadShown = true;
  return true;
}

void LookOnward(Reader& r) {
  // A live recording has no end to look on to.
  if (!r.settings.FileSource || SoundCardSource(r)) return;
  r.output.lookingOnward = true;
  FindBlock(r);  // the end of the file ends the run in it
  r.output.lookingOnward = false;
  ShowUnread(r);
}

}  // namespace reader
