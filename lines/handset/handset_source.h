// The built-in handset: sends a list of keys as the handset's TXD line does.
//
// Each key is its frame of the handset's code (lines/handset/handset_code.h), the runs at their
// nominal lengths (low first, alternating, the line high after the last run). The line is
// idle (high) for 50 ms before the first frame and between frames, and the recording ends
// 50 ms after the last frame. Time base: nanoseconds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lines/handset/table_file.h"
#include "lines/line_source.h"

namespace lines {

constexpr std::uint64_t kHandsetIdleNs = 50'000'000;

// keys_utf8: the keys as the screen shows them, in UTF-8: 0-9 * # + - A B П С ☺ ♣ ▲ ▼
// ("0123456789*#"); with a key table (not null), its keys, each sending its runs (a character
// the table has twice sends the first). Null with `error` set ("handset: unknown key 'x' at
// position 3", positions counted in characters from 1) when a key is unknown or the list is
// empty.
std::unique_ptr<LineSource> make_handset(const std::string& keys_utf8, std::string& error,
                                         const KeyTable* table = nullptr);

}  // namespace lines
