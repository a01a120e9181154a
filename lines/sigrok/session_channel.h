// The line's channel among those a session's metadata lists, and what is said of the choice:
// the channel named after '#', else the one named TXD (in any case, as the decoder qx names
// its channel and its id), else the first logic channel; with the others named, and at the
// end, when the line never changed, the others that did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lines/sigrok/session_metadata.h"

namespace lines {

// The channel `wanted` (when `named`) as an index among the samples' bits and as the messages
// name it (`label`), as choose_logic_channel() picks it among a device's; unnamed, the
// channel named TXD, else the first. False with `reason` set (one line) when there is none.
bool choose_listed_channel(const SessionMetadata& metadata, const std::string& wanted, bool named,
                           unsigned& index, std::string& label, std::string& reason);

// Which channel the line is when the session has several and none was named, and the others,
// as a VCD's notice says; empty when there is nothing to say.
std::string chosen_channel_notice(const std::string& path, const SessionMetadata& metadata,
                                  bool named);

// Which bits of a session's samples were seen high and which low, over the samples added.
class ChannelActivity {
 public:
  explicit ChannelActivity(unsigned unit_size);
  // `count` whole samples at `samples`.
  void add(const std::uint8_t* samples, std::size_t count);
  void merge(const ChannelActivity& other);
  // Whether channel `channel` (its bit in a sample) was seen at both levels.
  bool changed(unsigned channel) const;

 private:
  unsigned m_unit_size;
  bool m_by_word;                    // a word of 8 bytes holds whole samples
  std::uint64_t m_high_word = 0;     // the bits seen high, in words
  std::uint64_t m_low_word = 0;      // and low
  std::vector<std::uint8_t> m_high;  // a sample's bytes seen high, not by word
  std::vector<std::uint8_t> m_low;
};

// At the end of a replay of a session whose line (channel `index` of `metadata`) never
// changed: the others that did, as a VCD's notice says them; empty when none did.
std::string never_changed_notice(const std::string& path, const SessionMetadata& metadata,
                                 unsigned index, const ChannelActivity& activity);

}  // namespace lines
