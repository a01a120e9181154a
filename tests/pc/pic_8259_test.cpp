/*
 * Drives the interrupt controller model by raising lines and writing its two ports, and checks
 * which request it offers, which vector it gives and what stays in service. The fixture leaves a
 * controller ready for use; tests then raise, acknowledge and send EOIs, looking at the registers
 * between steps. Order matters: initialisation words go in sequence, and without automatic EOI a
 * level stays blocked from its acknowledge until an EOI clears it.
 */
#include "pc/pic_8259.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

constexpr std::uint8_t kEoi = 0x20;

// Set up as a PC BIOS does: one controller, vectors 08h..0Fh, all lines open.
class Pic : public testing::Test {
 protected:
  // 0x13 announces a single controller with an ICW4 to follow, so port 1 takes the vector base and
  // then ICW4, with no ICW3 between. Only after that is a write to port 1 the mask.
  void SetUp() override {
    pic.write(0, 0x13);
    pic.write(1, 0x08);
    pic.write(1, 0x09);
    pic.write(1, 0x00);
  }
  Pic8259 pic;
};

TEST_F(Pic, RequestIsAcknowledgedWithItsVectorAndHeldInService) {
  EXPECT_FALSE(pic.interrupt_pending());
  pic.raise_irq(0);
  ASSERT_TRUE(pic.interrupt_pending());
  EXPECT_EQ(pic.acknowledge(), 0x08);
  EXPECT_EQ(pic.irr(), 0);
  EXPECT_EQ(pic.isr(), 0x01);
  EXPECT_FALSE(pic.interrupt_pending());
  pic.write(0, kEoi);
  EXPECT_EQ(pic.isr(), 0);
}

TEST_F(Pic, InServiceBlocksItsLevelAndLowerOnesButNotHigher) {
  pic.raise_irq(3);
  EXPECT_EQ(pic.acknowledge(), 0x0B);
  pic.raise_irq(3);
  pic.raise_irq(5);
  EXPECT_FALSE(pic.interrupt_pending());
  pic.raise_irq(1);
  ASSERT_TRUE(pic.interrupt_pending());
  EXPECT_EQ(pic.acknowledge(), 0x09);
  // A non-specific EOI ends the highest level in service: 1, then 3.
  pic.write(0, kEoi);
  EXPECT_EQ(pic.isr(), 0x08);
  EXPECT_FALSE(pic.interrupt_pending());
  pic.write(0, kEoi);
  ASSERT_TRUE(pic.interrupt_pending());
  EXPECT_EQ(pic.acknowledge(), 0x0B);
}

TEST_F(Pic, RisesWhileBlockedAddUpToOneRequest) {
  pic.raise_irq(0);
  pic.acknowledge();
  for (int i = 0; i < 5; ++i) pic.raise_irq(0);
  pic.write(0, kEoi);
  ASSERT_TRUE(pic.interrupt_pending());
  pic.acknowledge();
  pic.write(0, kEoi);
  EXPECT_FALSE(pic.interrupt_pending());
}

TEST_F(Pic, MaskedRequestIsKeptAndTakenWhenUnmasked) {
  pic.write(1, 0x01);
  pic.raise_irq(0);
  EXPECT_FALSE(pic.interrupt_pending());
  EXPECT_EQ(pic.irr(), 0x01);
  pic.write(1, 0x00);
  ASSERT_TRUE(pic.interrupt_pending());
  EXPECT_EQ(pic.acknowledge(), 0x08);
}

TEST_F(Pic, SpecificEoiEndsTheNamedLevel) {
  pic.raise_irq(2);
  pic.acknowledge();
  pic.raise_irq(0);
  pic.acknowledge();
  // 0x62 is the specific EOI command 0x60 plus level 2. A non-specific EOI would end level 0
  // instead, leaving 0x04.
  pic.write(0, 0x62);
  EXPECT_EQ(pic.isr(), 0x01);
}

TEST_F(Pic, ReadsGiveIrrOrIsrAsOcw3SelectsAndImrAtA0High) {
  pic.raise_irq(4);
  pic.raise_irq(6);
  pic.acknowledge();
  EXPECT_EQ(pic.read(0), 0x40);  // IRR after initialisation
  pic.write(0, 0x0B);
  EXPECT_EQ(pic.read(0), 0x10);  // ISR
  pic.write(0, 0x0A);
  EXPECT_EQ(pic.read(0), 0x40);
  pic.write(1, 0xB8);
  EXPECT_EQ(pic.read(1), 0xB8);
}

TEST(Pic8259, AutomaticEoiLeavesNothingInService) {
  Pic8259 pic;
  pic.write(0, 0x13);
  pic.write(1, 0x08);
  // Bit 0x02 of ICW4, clear in the fixture's 0x09, selects automatic EOI.
  pic.write(1, 0x0B);
  pic.write(1, 0x00);
  pic.raise_irq(0);
  pic.acknowledge();
  EXPECT_EQ(pic.isr(), 0);
  pic.raise_irq(0);
  EXPECT_TRUE(pic.interrupt_pending());
}

TEST(Pic8259, CascadedInitialisationTakesIcw3BeforeIcw4) {
  Pic8259 pic;
  pic.write(0, 0x11);
  pic.raise_irq(0);
  EXPECT_FALSE(pic.interrupt_pending());  // not before initialisation is complete
  pic.write(1, 0x70);
  pic.write(1, 0x04);
  pic.write(1, 0x01);
  pic.write(1, 0xFD);  // only IR1 open
  EXPECT_EQ(pic.imr(), 0xFD);
  EXPECT_EQ(pic.vector_base(), 0x70);
  pic.raise_irq(1);
  EXPECT_EQ(pic.acknowledge(), 0x71);
}

TEST_F(Pic, AcknowledgeWithoutRequestGivesTheSpuriousVector) {
  // The spurious vector is that of level 7, 0x08 + 7, and no in-service bit is set for it.
  EXPECT_EQ(pic.acknowledge(), 0x0F);
  EXPECT_EQ(pic.isr(), 0);
}

}  // namespace
}  // namespace pc
