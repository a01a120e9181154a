// A gzip file (RFC 1952) whose deflate data are stored blocks, each of `block` bytes or less:
// a valid compressed file of any text, without a compression library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qx_fuzz {

inline std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xffffffffu;
  for (const char c : data) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// `block`: 1..65535.
inline std::string gzip_stored(const std::string& data, std::size_t block) {
  std::string out = "\x1f\x8b\x08";
  out += std::string(6, '\0');  // no flags, no time, no extra flags
  out += '\xff';                // operating system unknown
  std::size_t at = 0;
  do {
    const std::size_t length = std::min(block, data.size() - at);
    const bool last = at + length == data.size();
    out += static_cast<char>(last ? 1 : 0);  // BFINAL, BTYPE 00: stored
    put_le(out, static_cast<std::uint32_t>(length), 2);
    put_le(out, static_cast<std::uint32_t>(~length & 0xffff), 2);
    out.append(data, at, length);
    at += length;
  } while (at < data.size());
  put_le(out, crc32(data), 4);
  put_le(out, static_cast<std::uint32_t>(data.size()), 4);
  return out;
}

}  // namespace qx_fuzz
