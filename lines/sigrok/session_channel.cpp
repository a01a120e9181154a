/*
 * Picks which logic channel of a session is replayed as the line, and words the notices about that
 * choice. The choice is made from the metadata alone, and the first notice repeats the same
 * selection so that it agrees with it. ChannelActivity gathers, over the raw samples, which bits
 * were seen at 1 and which at 0. Its objects can be filled separately and merged before being
 * asked which channels changed, and the closing notice is built from those answers.
 */
#include "lines/sigrok/session_channel.h"

#include <cstring>

namespace lines {
namespace {

constexpr std::size_t kListed = 8;
constexpr std::size_t kWordBytes = sizeof(std::uint64_t);

// The logic channel named TXD, in any case; null when there is none.
const std::pair<unsigned, std::string>* txd_channel(const SessionMetadata& metadata) {
  for (const auto& channel : metadata.logic) {
    const std::string& name = channel.second;
    // Setting bit 0x20 lowers an ASCII capital: 'T' (0x54) becomes 't' (0x74), and no other byte
    // but 't' itself does.
    if (name.size() == 3 && (name[0] | 0x20) == 't' && (name[1] | 0x20) == 'x' &&
        (name[2] | 0x20) == 'd') {
      return &channel;
    }
  }
  return nullptr;
}

// `names` joined, the first kListed of `count`, and how many more.
std::string listed(const std::vector<std::string>& names, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kListed; ++i) {
    out += (i > 0 ? ", " : "") + names[i];
  }
  // `count` is the full number, while callers may stop collecting names at kListed: with 11
  // channels, eight are named and " and 3 more" follows.
  if (count > kListed) out += " and " + std::to_string(count - kListed) + " more";
  return out;
}

}  // namespace

bool choose_listed_channel(const SessionMetadata& metadata, const std::string& wanted, bool named,
                           unsigned& index, std::string& label, std::string& reason) {
  if (metadata.logic.empty()) {
    reason = kNoLogicChannels;
    return false;
  }
  if (!named) {
    const auto* txd = txd_channel(metadata);
    const auto& chosen = txd != nullptr ? *txd : metadata.logic.front();
    // The stored index, not the position in the list: a probe without a name is left out of the
    // list, so the two can differ.
    index = chosen.first;
    label = chosen.second;
    return true;
  }
  std::string names;
  for (const auto& [channel, name] : metadata.logic) {
    if (name == wanted) {
      index = channel;
      label = name;
      return true;
    }
    if (!names.empty()) names += ", ";
    names += name;
  }
  for (const std::string& analog : metadata.analog) {
    if (analog != wanted) continue;
    reason = "channel " + wanted + " is an analog channel; the line needs a logic one (logic " +
             "channels: " + names + ")";
    return false;
  }
  reason = "no channel named " + wanted + " (channels: " + names + ")";
  return false;
}

std::string chosen_channel_notice(const std::string& path, const SessionMetadata& metadata,
                                  bool named) {
  const auto& logic = metadata.logic;
  // At least two channels from here on, so `others` is never empty and others.front() below is
  // valid.
  if (named || logic.size() < 2) return {};
  const auto* txd = txd_channel(metadata);
  const auto& chosen = txd != nullptr ? *txd : logic.front();
  std::vector<std::string> others;
  for (const auto& channel : logic) {
    // Compared by address, so a second channel with the same name still counts as another.
    if (&channel != &chosen && others.size() < kListed) others.push_back(channel.second);
  }
  return path + ": the line is " + chosen.second +
         (txd != nullptr ? ", the logic channel of that name"
                         : ", the first of its logic channels") +
         "; the others: " + listed(others, logic.size() - 1) + " (name one after '#', as " + path +
         "#" + others.front() + ")";
}

// Sizes 1, 2, 4 and 8 go by word; 3 goes byte by byte. The zero test comes first to keep the
// modulo from dividing by zero.
ChannelActivity::ChannelActivity(unsigned unit_size)
    : m_unit_size(unit_size),
      m_by_word(unit_size != 0 && kWordBytes % unit_size == 0),
      m_high(unit_size),
      m_low(unit_size) {}

void ChannelActivity::add(const std::uint8_t* samples, std::size_t count) {
  const std::size_t bytes = count * m_unit_size;
  std::size_t at = 0;
  if (m_by_word) {
    std::uint64_t high = m_high_word;
    std::uint64_t low = m_low_word;
    for (; at + kWordBytes <= bytes; at += kWordBytes) {
      std::uint64_t word = 0;
      // Copied rather than cast, since `samples` may have any alignment.
      std::memcpy(&word, samples + at, kWordBytes);
      high |= word;
      low |= ~word;
    }
    m_high_word = high;
    m_low_word = low;
  }
  // The samples after the last whole word (all of them, when no word holds whole samples).
  for (; at < bytes; at += m_unit_size) {
    for (unsigned byte = 0; byte < m_unit_size; ++byte) {
      m_high[byte] |= samples[at + byte];
      m_low[byte] |= static_cast<std::uint8_t>(~samples[at + byte]);
    }
  }
}

// OR makes the order of merging irrelevant. Both objects need the same unit size, as it decides
// which channel a word's bit belongs to.
void ChannelActivity::merge(const ChannelActivity& other) {
  m_high_word |= other.m_high_word;
  m_low_word |= other.m_low_word;
  for (unsigned byte = 0; byte < m_unit_size && byte < other.m_unit_size; ++byte) {
    m_high[byte] |= other.m_high[byte];
    m_low[byte] |= other.m_low[byte];
  }
}

bool ChannelActivity::changed(unsigned channel) const {
  const unsigned byte = channel / 8;
  if (byte >= m_unit_size) return false;
  std::uint8_t high = m_high[byte];
  std::uint8_t low = m_low[byte];
  if (m_by_word) {
    // Folds each sample's place in the word into one byte: with 2-byte samples, channel 9 is bit 1
    // of bytes 1, 3, 5 and 7. The shift takes byte `at` of memory on a little-endian machine.
    for (unsigned at = byte; at < kWordBytes; at += m_unit_size) {
      high |= static_cast<std::uint8_t>(m_high_word >> (8 * at));
      low |= static_cast<std::uint8_t>(m_low_word >> (8 * at));
    }
  }
  const auto bit = static_cast<std::uint8_t>(1u << (channel % 8));
  return (high & bit) != 0 && (low & bit) != 0;
}

std::string never_changed_notice(const std::string& path, const SessionMetadata& metadata,
                                 unsigned index, const ChannelActivity& activity) {
  std::string line;
  std::vector<std::string> changed;
  std::size_t count = 0;
  for (const auto& [channel, name] : metadata.logic) {
    if (channel == index) line = name;
    if (channel == index || !activity.changed(channel)) continue;
    // Counting goes on past the names kept, so that listed() can say how many more there are.
    if (++count <= kListed) changed.push_back(name);
  }
  if (count == 0) return {};
  return path + ": the line, " + line + ", never changed, but " + listed(changed, count) +
         (count == 1 ? " did: replay it as " : " did (replay one as ") + path + "#" +
         changed.front() + (count == 1 ? "" : ")");
}

}  // namespace lines
