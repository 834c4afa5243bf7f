/*
 * Runs the printer ports against a fake ppdev that records each open, claim, refusal, release and
 * close. The tests follow a port from the probe, which fills the BIOS table of bases, through the
 * claim and register access to the release at the end. One test calls PrinterPorts directly to see
 * the refusal texts, while the others go through a whole TestHost. Devices are added before the
 * host is built, because the probe has to find them.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "pc/host/parport.h"
#include "tests/pc/fake_ppdev.h"
#include "tests/pc/host_fixture.h"

namespace pc::host::testing {
namespace {

using Bases = std::array<std::uint16_t, 3>;

TEST(HostParport, TheBiosListsOneBasePerDeviceFoundInOrder) {
  struct Case {
    const char* label;
    std::vector<int> devices;
    Bases bases;
  };
  // Bases go by order of discovery, not by device number: with devices 0 and 2, parport2 gets
  // kLpt2Base and the third entry stays 0.
  const Case cases[] = {
      {"none", {}, {0, 0, 0}},
      {"parport0", {0}, {kLpt1Base, 0, 0}},
      {"parport1 alone is the first port", {1}, {kLpt1Base, 0, 0}},
      {"parport0 and parport2", {0, 2}, {kLpt1Base, kLpt2Base, 0}},
      {"all three", {0, 1, 2}, {kLpt1Base, kLpt2Base, kLpt3Base}},
  };
  for (const Case& c : cases) {
    FakePpdev ppdev;
    for (int n : c.devices) ppdev.Add(FakePortPath(n));
    // The host keeps a pointer to the fake, so the fake is declared first and outlives it.
    TestHost host(ppdev);
    EXPECT_EQ(host.pc().bda.printerBase, c.bases) << c.label;
  }
}

TEST(HostParport, ClaimsExclusivelyWhereItCanAndSaysWhyWhereItCannot) {
  const std::string path = FakePortPath(0);
  struct Case {
    const char* label;
    FakeDevice device;
    // Empty when the claim succeeds; otherwise the whole text Claim returns.
    std::string refusal;
    std::vector<std::string> calls;  // after the probe's open
  };
  const Case cases[] = {
      {"exclusive", {}, "", {"exclusive " + path, "claim " + path}},
      {"an idle printer driver refuses exclusivity: shared",
       {.exclusiveClaim = ENXIO},
       "",
       {"exclusive " + path, "refused " + path, "close " + path, "open " + path, "claim " + path}},
      {"held by another program",
       {.exclusiveClaim = ENXIO, .sharedClaim = EBUSY},
       "LPT1 (" + path + ") is in use by another program - end it and try again",
       {"exclusive " + path, "refused " + path, "close " + path, "open " + path,
        "refused " + path}},
      {"not in the lp group",
       {.openError = EACCES},
       "LPT1 is " + path +
           ", which this user may not open - join the lp group (sudo usermod -aG lp $USER) and "
           "log in again",
       {}},
  };
  for (const Case& c : cases) {
    FakePpdev ppdev;
    ppdev.Add(path, c.device);
    PrinterPorts ports(ppdev);
    // The port is listed even when its device may not be opened, so the reason can still be told
    // when it is claimed.
    EXPECT_EQ(ports.Probe(kFakePortPrefix)[0], kLpt1Base) << c.label;
    EXPECT_EQ(ports.Claim(0), c.refusal) << c.label;
    EXPECT_EQ(ports.Claimed(0), c.refusal.empty()) << c.label;
    std::vector<std::string> calls = ppdev.Calls();
    // The probe opened all three paths.
    calls.erase(calls.begin(), calls.begin() + 3);
    EXPECT_EQ(calls, c.calls) << c.label;
  }
}

TEST(HostParport, DataAndStatusReachTheDeviceAndTheLinesGoLowAtTheEnd) {
  FakePpdev ppdev;
  const std::string path = FakePortPath(0);
  // BUSY high on the wire reads as bit 7 clear: the register as the port shows it stays.
  ppdev.Add(path, {.status = 0x5F});
  TestHost host(ppdev);
  Pc& pc = host.pc();
  EXPECT_EQ(pc.In(kLpt1Base + 1), 0x5F);
  pc.Out(kLpt1Base, kDataTapeLine);
  pc.Out(kLpt1Base, 0);
  pc.Out(kLpt1Base, kDataTapeLine);
  EXPECT_EQ(pc.In(kLpt1Base), kDataTapeLine);
  host.End();

  std::vector<std::uint8_t> values;
  for (const DataWrite& w : ppdev.Writes(path)) values.push_back(w.value);
  // The test itself writes only the first three values and leaves the tape line high; the last 0
  // comes from ending the host.
  EXPECT_EQ(values, (std::vector<std::uint8_t>{kDataTapeLine, 0, kDataTapeLine, 0}));
  const std::vector<std::string> calls = ppdev.Calls();
  // Stops the test here if the list is too short, since size() - 2 would wrap around below.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "release " + path);
  EXPECT_EQ(calls.back(), "close " + path);
}

TEST(HostParport, APortThatCannotBeClaimedEndsTheProgramWithTheReason) {
  FakePpdev ppdev;
  const std::string path = FakePortPath(0);
  ppdev.Add(path, {.exclusiveClaim = EBUSY, .sharedClaim = EBUSY});
  TestHost host(ppdev);
  bool afterRead = false;
  // The refusal surfaces at the register read: the body is left there, so afterRead stays false,
  // and Run returns the exit code.
  const int code = host.Run([&] {
    (void)host.pc().In(kLpt1Base + 1);
    afterRead = true;
  });
  EXPECT_EQ(code, kExitError);
  EXPECT_FALSE(afterRead);
  EXPECT_NE(host.Output().find("\nLPT1 (" + path +
                               ") is in use by another program - end it and try again\n"),
            std::string::npos);
}

TEST(HostParport, WithoutADeviceNothingIsClaimedAndTheBusFloatsHigh) {
  FakePpdev ppdev;
  TestHost host(ppdev);
  Pc& pc = host.pc();
  EXPECT_EQ(pc.In(kLpt1Base + 1), 0xFF);
  pc.Out(kLpt1Base, kDataTapeLine);
  host.End();
  // Just the probe's three attempts are recorded: neither the read nor the write went near a
  // device, and there was nothing to release or close.
  EXPECT_EQ(ppdev.Calls(),
            (std::vector<std::string>{"open " + FakePortPath(0), "open " + FakePortPath(1),
                                      "open " + FakePortPath(2)}));
}

}  // namespace
}  // namespace pc::host::testing
