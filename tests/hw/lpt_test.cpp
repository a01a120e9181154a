/*
 * Checks the printer port routines on an emulated PC: the port count and LPT1 address that the
 * BIOS provides, and ReadSignal, which samples the line. The first test builds a machine for each
 * configuration; the others use the fixture's machine and change its equipment word or its status
 * pins, or log its port accesses.
 */
#include "hw/lpt.h"

#include <gtest/gtest.h>

#include "machine.h"

namespace qx_test {
namespace {

using Pin = pc::ParallelPort::Pin;

class Lpt : public Machine {};

TEST(LptPorts, PrinterCountAndLpt1AddressComeFromTheBios) {
  struct Case {
    std::uint8_t printers;
    std::uint16_t base;
  };
  for (const Case& c : {Case{0, 0x378}, Case{1, 0x378}, Case{2, 0x278}, Case{3, 0x3BC}}) {
    SCOPED_TRACE(c.printers);
    pc::Pc machine(pc::PcConfig{c.printers, c.base});
    pc::install_pc(&machine);
    EXPECT_EQ(PrinterPortCount(), c.printers);
    EXPECT_EQ(Lpt1BaseAddress(), c.base);
    pc::install_pc(nullptr);
  }
}

TEST_F(Lpt, PrinterCountIsTheTopTwoBitsOfTheEquipmentWord) {
  struct Case {
    std::uint16_t equipment;
    std::uint16_t count;
  };
  // The count is the word shifted right by 14: 0x7FFF gives 1 and 0xBFFF gives 2, however many
  // lower bits are set.
  for (const Case& c : {Case{0x3FFF, 0}, Case{0x4000, 1}, Case{0x7FFF, 1}, Case{0xBFFF, 2},
                        Case{0x8000, 2}, Case{0xC000, 3}, Case{0xFFFF, 3}}) {
    SCOPED_TRACE(c.equipment);
    pc.poke(pc::kBdaSegment, pc::kBdaEquipment, c.equipment);
    EXPECT_EQ(PrinterPortCount(), c.count);
  }
}

TEST_F(Lpt, ReadSignalMakesOneReadOfBasePlusOne) {
  for (std::uint16_t base : {0x378, 0x278, 0x3BC}) {
    SCOPED_TRACE(base);
    log_ports();
    log->clear();
    const pc::Units at = pc.now();
    ReadSignal(base);
    ASSERT_EQ(log->accesses().size(), 1u);
    EXPECT_EQ(log->accesses()[0].port, base + 1);
    EXPECT_FALSE(log->accesses()[0].write);
    // A port access takes one microsecond of emulated time, so the clock confirms the single read.
    EXPECT_EQ(pc.now(), at + kUs);
  }
}

TEST_F(Lpt, ReadSignalIsBit4OfTheStatusWhateverTheOtherBits) {
  const Pin others[] = {Pin::ack, Pin::busy, Pin::paper_end, Pin::error};
  bool saw_ef = false;
  for (unsigned levels = 0; levels < 32; ++levels) {
    // The low four bits of levels drive the other pins and bit 4 drives pin 13, so the 32 rounds
    // cover each combination.
    for (int i = 0; i < 4; ++i) pc.parallel_port().set_pin(others[i], (levels >> i) & 1);
    pc.parallel_port().set_pin13((levels >> 4) & 1);
    const std::uint8_t status = pc.parallel_port().status();
    SCOPED_TRACE(testing::Message() << std::hex << int(status));
    // 0xEF has every bit set but bit 4, so a test for a nonzero status would wrongly give 1; the
    // sweep must have met it.
    saw_ef = saw_ef || status == 0xEF;
    EXPECT_EQ(ReadSignal(kLpt), (status & 0x10) != 0 ? 1 : 0);
    EXPECT_EQ(ReadSignal(kLpt), (levels >> 4) & 1);
  }
  EXPECT_TRUE(saw_ef);
}

}  // namespace
}  // namespace qx_test
