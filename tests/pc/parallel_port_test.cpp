/*
 * Checks the printer port's three registers, data at 0, status at 1 and control at 2, against the
 * levels on its input pins and the bytes written to it.
 */
#include "pc/parallel_port.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

using Pin = ParallelPort::Pin;
constexpr std::uint8_t kStatus = 1;

TEST(ParallelPort, UnconnectedInputsReadHighAndPin13IsBit4) {
  ParallelPort port;
  // BUSY is inverted, so its floating high level reads as 0 in bit 7 while the other bits read 1.
  EXPECT_EQ(port.read(kStatus), 0x7F);
  port.set_pin13(0);
  EXPECT_EQ(port.read(kStatus), 0x6F);
  port.set_pin13(1);
  EXPECT_EQ(port.read(kStatus), 0x7F);
}

TEST(ParallelPort, EachStatusBitFollowsItsPin) {
  struct Case {
    Pin pin;
    std::uint8_t status_when_low;
  };
  const Case cases[] = {{Pin::busy, 0xFF},       // inverted: a low BUSY reads 1
                        {Pin::ack, 0x3F},        //
                        {Pin::paper_end, 0x5F},  //
                        {Pin::select, 0x6F},     // pin 13, not inverted
                        {Pin::error, 0x77}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.pin));
    ParallelPort port;
    port.set_pin(c.pin, 0);
    EXPECT_EQ(port.read(kStatus), c.status_when_low);
  }
}

TEST(ParallelPort, DataAndControlReadBackAndStatusIgnoresWrites) {
  ParallelPort port;
  port.write(0, 0xA5);
  EXPECT_EQ(port.read(0), 0xA5);
  port.write(2, 0x1F);
  // The top two control bits read as 1 whatever was written: 1Fh | C0h = DFh.
  EXPECT_EQ(port.read(2), 0xDF);
  port.write(2, 0xFF);
  EXPECT_EQ(port.read(2), 0xFF);
  port.write(2, 0x00);
  EXPECT_EQ(port.read(2), 0xC0);
  // The status byte comes from the pins, so this write must leave it unchanged.
  port.write(kStatus, 0x00);
  EXPECT_EQ(port.read(kStatus), 0x7F);
}

}  // namespace
}  // namespace pc
