#include "pc/declared_jump.h"

namespace pc {

void DeclaredJump::routine_begins(volatile std::uint16_t* counter, const Pic8259& pic) {
  Handler& h = m_handler;
  h.found_counter = counter;
  h.counter_before = counter != nullptr ? *counter : 0;
  h.sum_before = *h.sum;
  h.isr_before = pic.isr();
  h.writes = h.eois = h.others = 0;
}

void DeclaredJump::routine_ended(std::uint8_t vector, const Pic8259& pic, FarPtr routine) {
  // The counter one higher with one write (or left at FFFFh with none), the sum a step on
  // without a wrap, one end of interrupt, nothing else, and nothing left at the 8259.
  Handler& h = m_handler;
  const std::uint16_t before = h.counter_before;
  const bool counted = h.found_counter != nullptr &&
                       (before < 0xFFFF ? *h.found_counter == before + 1 && h.writes == 1
                                        : *h.found_counter == before && h.writes == 0);
  h.behaved = vector == pic.vector_base() && h.isr_before == 1 && counted && h.eois == 1 &&
              h.others == 0 && h.sum_before + h.step <= 0xFFFF &&
              *h.sum == static_cast<std::uint16_t>(h.sum_before + h.step) && pic.irr() == 0 &&
              pic.isr() == 0;
  h.vector = routine;
}

}  // namespace pc
