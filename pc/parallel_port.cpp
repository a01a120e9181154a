/*
 * Keeps two separate paths: register writes change only the data and control latches, while input
 * pin levels feed only the status byte. That byte is rebuilt whenever a pin is set, so a status
 * read just returns it. Neither latch affects a status bit.
 */
#include "pc/parallel_port.h"

namespace pc {
namespace {

constexpr std::uint8_t kStatusBusy = 0x80;
constexpr std::uint8_t kStatusAck = 0x40;
constexpr std::uint8_t kStatusPaperEnd = 0x20;
constexpr std::uint8_t kStatusError = 0x08;
constexpr std::uint8_t kStatusUndriven = 0x07;
constexpr std::uint8_t kControlLatched = 0x3F;
constexpr std::uint8_t kControlUndriven = 0xC0;

}  // namespace

std::uint8_t ParallelPort::read(std::uint8_t offset) const {
  switch (static_cast<Register>(offset)) {
    case Register::data:
      return m_data;
    case Register::status:
      return m_status;
    case Register::control:
      // The latch keeps all eight written bits and is masked only here, so writing 00h reads back
      // C0h.
      return static_cast<std::uint8_t>((m_control & kControlLatched) | kControlUndriven);
  }
  return 0xFF;
}

void ParallelPort::write(std::uint8_t offset, std::uint8_t value) {
  switch (static_cast<Register>(offset)) {
    case Register::data:
      m_data = value;
      return;
    case Register::status:
      return;
    case Register::control:
      m_control = value;
      return;
  }
}

void ParallelPort::set_pin(Pin pin, std::uint8_t level) {
  const std::uint32_t bit = 1u << static_cast<int>(pin);
  // Any nonzero level counts as high.
  m_pin_levels = level != 0 ? (m_pin_levels | bit) : (m_pin_levels & ~bit);
  update_status();
}

void ParallelPort::update_status() {
  const auto high = [this](Pin pin) { return (m_pin_levels >> static_cast<int>(pin) & 1) != 0; };
  std::uint8_t status = kStatusUndriven;
  // Only BUSY is inverted: pulled low with the other inputs high, it makes the status FFh.
  if (!high(Pin::busy)) status |= kStatusBusy;
  if (high(Pin::ack)) status |= kStatusAck;
  if (high(Pin::paper_end)) status |= kStatusPaperEnd;
  if (high(Pin::select)) status |= kStatusSelect;
  if (high(Pin::error)) status |= kStatusError;
  m_status = status;
}

}  // namespace pc
