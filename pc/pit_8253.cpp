/*
 * Models the 8253's counters without ticking them: loading a count records its value and the time,
 * and a read works out the present count from the time elapsed since. A control word sets a
 * counter's mode and byte order and stops it; the count bytes written next start it again. Loading
 * also fixes when the output first rises and how often it does so afterwards. A latch command
 * freezes a count, which reads then return in place of the running one.
 */
#include "pc/pit_8253.h"

namespace pc {
namespace {

constexpr std::uint8_t kSelectShift = 6;
constexpr std::uint8_t kAccessShift = 4;
constexpr std::uint8_t kModeShift = 1;
constexpr std::uint8_t kBcdBit = 0x01;
constexpr std::uint8_t kReadBackSelect = 3;  // an 8254 command, no counter on the 8253

std::uint32_t from_bcd(std::uint16_t value) {
  return (value >> 12 & 0xF) * 1000u + (value >> 8 & 0xF) * 100u + (value >> 4 & 0xF) * 10u +
         (value & 0xF);
}

// Keeps the four lowest decimal digits, so 10,000 would come out as 0000.
std::uint16_t to_bcd(std::uint32_t value) {
  return static_cast<std::uint16_t>((value / 1000 % 10) << 12 | (value / 100 % 10) << 8 |
                                    (value / 10 % 10) << 4 | (value % 10));
}

}  // namespace

void Pit8253::write(std::uint8_t address, std::uint8_t value, Units now) {
  address &= 3;
  if (address == static_cast<std::uint8_t>(Address::control)) {
    write_control(value, now);
  } else {
    write_count(address, value, now);
  }
}

void Pit8253::write_control(std::uint8_t value, Units now) {
  const std::uint8_t select = value >> kSelectShift;
  if (select == kReadBackSelect) return;
  Counter& counter = m_counters[select];
  const Access access = static_cast<Access>(value >> kAccessShift & 3);
  if (access == Access::latch) {
    // A second latch command before the first value has been read out changes nothing. Reading
    // restarts at the low byte, so that a latched pair comes out in order.
    if (!counter.latched) {
      counter.output_latch = count_at(counter, now);
      counter.latched = true;
      counter.read_msb_next = false;
    }
    return;
  }
  counter.access = access;
  std::uint8_t mode = value >> kModeShift & 7;
  // The top mode bit is ignored for modes 2 and 3, so 6 and 7 select them as well.
  if (mode >= 6) mode -= 4;
  counter.mode = mode;
  counter.bcd = (value & kBcdBit) != 0;
  counter.msb_next = false;
  counter.latched = false;
  counter.read_msb_next = false;
  stop(select);
}

void Pit8253::write_count(int index, std::uint8_t value, Units now) {
  Counter& counter = m_counters[index];
  switch (counter.access) {
    case Access::latch:
      return;
    case Access::low:
      load(index, value, now);
      return;
    case Access::high:
      load(index, static_cast<std::uint32_t>(value) << 8, now);
      return;
    case Access::low_high:
      if (!counter.msb_next) {
        counter.lsb = value;
        counter.msb_next = true;
        // Mode 0 stops counting at the first byte of a new count.
        if (counter.mode == 0) stop(index);
        return;
      }
      counter.msb_next = false;
      // The low byte came first: 34h then 12h loads 1234h.
      load(index, static_cast<std::uint32_t>(value) << 8 | counter.lsb, now);
      return;
  }
}

void Pit8253::stop(int index) {
  m_counters[index].counting = false;
  m_timing[index].first_rise = kNever;
}

void Pit8253::load(int index, std::uint32_t value, Units now) {
  Counter& counter = m_counters[index];
  if (counter.bcd) {
    counter.count = from_bcd(static_cast<std::uint16_t>(value));
    if (counter.count == 0) counter.count = 10'000;
  } else {
    // Zero stands for the largest count, one more than the register can hold. It also keeps the
    // count nonzero, which the remainders in count_at rely on.
    counter.count = value == 0 ? 65'536 : value;
  }
  counter.counting = true;
  counter.loaded_at = now;
  Timing& timing = m_timing[index];
  timing.last_rise = kNever;
  const Units clocks = static_cast<Units>(counter.count) * kUnitsPerPitClock;
  switch (counter.mode) {
    case 0:
      timing.first_rise = now + clocks;
      timing.period = 0;
      break;
    case 2:
    case 3:
      timing.first_rise = now + clocks;
      timing.period = clocks;
      break;
    case 4:
      // In mode 4 the output goes low for one clock when the count runs out, so the rise comes a
      // clock after that.
      timing.first_rise = now + clocks + kUnitsPerPitClock;
      timing.period = 0;
      break;
    default:  // 1 and 5: no gate trigger
      timing.first_rise = kNever;
      timing.period = 0;
      break;
  }
}

std::uint16_t Pit8253::count_at(const Counter& counter, Units now) const {
  if (!counter.counting) return static_cast<std::uint16_t>(counter.count);
  const std::uint32_t n = counter.count;
  const Units elapsed = now - counter.loaded_at;
  const std::uint64_t clocks =
      elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed / kUnitsPerPitClock);
  const std::uint32_t modulus = counter.bcd ? 10'000 : 65'536;
  std::uint32_t count = n;
  switch (counter.mode) {
    case 0:
    case 4:
      // These modes count on through zero. Adding the modulus first keeps the unsigned subtraction
      // from going negative: binary N = 5 after 7 clocks gives 65,534.
      count = static_cast<std::uint32_t>((n + modulus - clocks % modulus) % modulus);
      break;
    case 2:
      // Runs from N down to 1 and reloads, without showing 0: N = 4 reads 4, 3, 2, 1, 4.
      count = n - static_cast<std::uint32_t>(clocks % n);
      break;
    case 3:
      if (n % 2 == 0) {
        // Counts down by two, twice per period: N = 6 reads 6, 4, 2, then 6, 4, 2 for the other
        // half.
        count = n - 2 * static_cast<std::uint32_t>(clocks % (n / 2));
      } else {
        // Odd N: N - 1 loaded and counted down by two through the (N + 1) / 2 clocks of the
        // high half, then again through the (N - 1) / 2 clocks of the low half.
        const std::uint32_t phase = static_cast<std::uint32_t>(clocks % n);
        const std::uint32_t high_half = (n + 1) / 2;
        // N = 5 has a high half of 3 clocks, reading 4, 2, 0, and a low half of 2, reading 4, 2.
        count = n - 1 - 2 * (phase < high_half ? phase : phase - high_half);
      }
      break;
    default:
      break;
  }
  // A full count of 65,536, or 10,000 in BCD, reads as 0, as it was written.
  count %= modulus;
  return counter.bcd ? to_bcd(count) : static_cast<std::uint16_t>(count);
}

std::uint8_t Pit8253::read(std::uint8_t address, Units now) {
  address &= 3;
  if (address == static_cast<std::uint8_t>(Address::control)) return 0xFF;
  Counter& counter = m_counters[address];
  const std::uint16_t count = counter.latched ? counter.output_latch : count_at(counter, now);
  std::uint8_t value = 0;
  bool done = true;
  switch (counter.access) {
    case Access::latch:
    case Access::low:
      value = static_cast<std::uint8_t>(count);
      break;
    case Access::high:
      value = static_cast<std::uint8_t>(count >> 8);
      break;
    case Access::low_high:
      value = static_cast<std::uint8_t>(counter.read_msb_next ? count >> 8 : count);
      done = counter.read_msb_next;
      counter.read_msb_next = !counter.read_msb_next;
      break;
  }
  // In two-byte access the latch is held until the high byte has been read, so both bytes come
  // from the same count.
  if (done) counter.latched = false;
  return value;
}

}  // namespace pc
