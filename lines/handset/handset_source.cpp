#include "lines/handset/handset_source.h"

#include <cmath>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

#include "lines/handset/handset_code.h"
#include "lines/named_path.h"

namespace lines {
namespace {

// The byte length of the UTF-8 character that starts with `lead`; 0 when none does.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

// The row of the handset's code for a key as the screen shows it; -1 when there is none.
int row_of(const std::string& shown) {
  for (int row = 0; row < kHandsetKeyCount; ++row) {
    if (shown == kHandsetKeys[row].shown) return row;
  }
  return -1;
}

// A key's runs, in ns.
using Frame = std::vector<std::uint64_t>;

class HandsetSource final : public LineSource {
 public:
  explicit HandsetSource(std::vector<Frame> frames) : m_frames(std::move(frames)) {
    m_step = kHandsetIdleNs;
    for (const Frame& frame : m_frames) {
      for (const std::uint64_t run : frame) m_step = std::gcd(m_step, run);
    }
  }

  TimeBase time_base() const override { return TimeBase{1, 1'000'000'000}; }
  // Every change comes after whole runs and idles.
  TimeBase resolution() const override { return TimeBase{m_step, 1'000'000'000}; }

  LineStatus next(LineEvent& event) override {
    event.time = m_time;
    if (m_frame == m_frames.size()) {
      event.level = 1;
      return LineStatus::end;
    }
    const Frame& frame = m_frames[m_frame];
    if (m_run < frame.size()) {
      event.level = m_run % 2 == 0 ? 0 : 1;
      m_time += frame[m_run];
      ++m_run;
      return LineStatus::change;
    }
    // After the frame's last run the line goes back to idle.
    event.level = 1;
    m_time += kHandsetIdleNs;
    m_run = 0;
    ++m_frame;
    return LineStatus::change;
  }

  const std::string& error() const override { return m_error; }

 private:
  std::vector<Frame> m_frames;
  std::size_t m_frame = 0;
  std::size_t m_run = 0;
  std::uint64_t m_time = kHandsetIdleNs;
  std::uint64_t m_step = 1;  // ns
  std::string m_error;
};

// The keys П and С are Cyrillic letters: a Latin letter (or a small one) that looks like
// one is named for what it is.
std::string look_alike(const std::string& character) {
  struct LookAlike {
    const char* typed;
    const char* key;
    const char* typed_is;
  };
  static constexpr LookAlike kLookAlikes[] = {
      {"C", "С", "the Latin C"},          {"c", "С", "the Latin c"},
      {"P", "П", "the Latin P"},          {"p", "П", "the Latin p"},
      {"с", "С", "the small Cyrillic с"}, {"п", "П", "the small Cyrillic п"},
  };
  for (const LookAlike& look : kLookAlikes) {
    if (character == look.typed) {
      return std::string(" (") + look.typed_is + "; the key is the Cyrillic capital " + look.key +
             ")";
    }
  }
  return {};
}

// The runs of a table's first key shown as `shown`, in ns; empty when it has none.
std::vector<std::uint64_t> table_runs(const KeyTable& table, const std::string& shown) {
  std::vector<std::uint64_t> runs;
  for (const TableKey& key : table.keys) {
    if (key.shown != shown) continue;
    for (const double seconds : key.runs)
      runs.push_back(static_cast<std::uint64_t>(std::llround(seconds * 1e9)));
    break;
  }
  return runs;
}

}  // namespace

std::unique_ptr<LineSource> make_handset(const std::string& keys_utf8, std::string& error,
                                         const KeyTable* table) {
  if (keys_utf8.empty()) {
    error = "handset: no keys";
    return nullptr;
  }
  std::vector<Frame> frames;
  std::size_t position = 1;
  for (std::size_t at = 0; at < keys_utf8.size(); ++position) {
    const std::size_t length = utf8_length(static_cast<unsigned char>(keys_utf8[at]));
    bool valid = length != 0 && at + length <= keys_utf8.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
      valid = (static_cast<unsigned char>(keys_utf8[at + i]) & 0xc0) == 0x80;
    }
    if (!valid) {
      error = "handset: invalid UTF-8 at position " + std::to_string(position);
      return nullptr;
    }
    const std::string character = keys_utf8.substr(at, length);
    at += length;
    Frame frame;
    if (table != nullptr) {
      frame = table_runs(*table, character);
    } else if (const int row = row_of(character); row >= 0) {
      frame = runs_of(kHandsetKeys[row]);
    }
    if (frame.empty()) {
      error = "handset: unknown key '" + printable_name(character) + "' at position " +
              std::to_string(position) +
              (table != nullptr ? " (the table " + table->name + " has no such key)"
                                : look_alike(character));
      return nullptr;
    }
    frames.push_back(std::move(frame));
  }
  return std::make_unique<HandsetSource>(std::move(frames));
}

}  // namespace lines
