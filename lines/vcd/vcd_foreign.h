// What a file given as a VCD recording is when it is none: another packer's or another
// format's, by its first bytes, and what to do with it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lines::vcd {

constexpr std::size_t kPeekBytes = 64;  // enough for a zip's first member's name

// Whether a file whose first two bytes are `first` may be another format's; its first
// kPeekBytes then tell.
bool may_be_foreign(std::string_view first);

// What the file whose first bytes are `head` is, and what to do with it, when it is another
// format's (`name`: the file as a message names it); else empty.
std::string foreign_format(std::string_view head, const std::string& name);

// The same for such a file gzip-compressed (`name` its name, ".gz" and all): unpacking it
// comes first, and the advice is then for the file gunzip leaves.
std::string packed_foreign_format(std::string_view head, const std::string& name);

}  // namespace lines::vcd
