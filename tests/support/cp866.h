// Code page 866 text as UTF-8, through the C library's own converter: the tests' check of
// the program's texts that does not lean on the screen's table.
#pragma once

#include <iconv.h>

#include <string>

namespace qx_test {

inline std::string cp866_text(const std::string& bytes) {
  iconv_t converter = iconv_open("UTF-8", "CP866");
  if (converter == reinterpret_cast<iconv_t>(-1)) return "(no CP866 converter)";
  std::string in = bytes;
  std::string out(bytes.size() * 4 + 4, '\0');
  char* from = in.data();
  char* to = out.data();
  std::size_t from_left = in.size();
  std::size_t to_left = out.size();
  const std::size_t done = iconv(converter, &from, &from_left, &to, &to_left);
  iconv_close(converter);
  if (done == static_cast<std::size_t>(-1)) return "(not CP866)";
  out.resize(out.size() - to_left);
  return out;
}

}  // namespace qx_test
