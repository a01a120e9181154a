#include "lines/sigrok/session_metadata.h"

#include <glib.h>
#include <libsigrok/libsigrok.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "lines/sigrok/zip_methods.h"

namespace lines {
namespace {

constexpr std::uint64_t kMaxMetadataBytes = 1 << 20;

// The whole content of a small member of the archive, checked against its size and CRC.
bool read_small_member(const ZipFile& file, const ZipMember& member, std::string& text) {
  std::uint64_t offset = 0;
  // (Compressed, it takes a few bytes more than its size at most.)
  if (member.stored_bytes > member.bytes + 4096 || !zip_data_offset(file, member, offset)) {
    return false;
  }
  std::vector<std::uint8_t> stored(static_cast<std::size_t>(member.stored_bytes));
  if (!file.read_at(stored.data(), stored.size(), offset)) return false;
  text.assign(static_cast<std::size_t>(member.bytes), '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(text.data());
  if (member.method == kZipStored) {
    if (member.stored_bytes != member.bytes) return false;
    std::memcpy(out, stored.data(), stored.size());
  } else {
    MemberDecoder decoder;
    if (!decoder.start(member.method, member.bytes)) return false;
    std::size_t taken = 0;
    std::size_t given = 0;
    MemberDecoder::Result result = MemberDecoder::Result::more;
    for (std::size_t used = 1, made = 1;
         result == MemberDecoder::Result::more && used + made > 0;) {
      result = decoder.decode(stored.data() + taken, stored.size() - taken, used, out + given,
                              text.size() - given, made);
      taken += used;
      given += made;
    }
    const bool ended = result == MemberDecoder::Result::ended ||
                       (result == MemberDecoder::Result::more && decoder.whole());
    if (!ended || given != text.size()) return false;
  }
  return crc32(0, out, static_cast<uInt>(text.size())) == member.crc;
}

// The value of `key` in the first device's group of `keys`; false when it has none.
bool device_string(GKeyFile* keys, const char* key, std::string& value) {
  gchar* found = g_key_file_get_string(keys, "device 1", key, nullptr);
  if (found != nullptr) value = found;
  g_free(found);
  return found != nullptr;
}

// The logic channels ("probeN") and the analog ones ("analogN", N counting on from the logic
// ones, to name them as such) of the device's group of `keys`.
void read_channels(GKeyFile* keys, SessionMetadata& metadata) {
  std::string probes;
  device_string(keys, "total probes", probes);
  const unsigned long long total = std::strtoull(probes.c_str(), nullptr, 10);
  for (unsigned long long probe = 1; probe <= total && probe <= kMaxUnitBytes * 8; ++probe) {
    std::string name;
    if (device_string(keys, ("probe" + std::to_string(probe)).c_str(), name)) {
      metadata.logic.emplace_back(static_cast<unsigned>(probe - 1), name);
    }
  }
  gsize count = 0;
  gchar** names = g_key_file_get_keys(keys, "device 1", &count, nullptr);
  for (gsize i = 0; names != nullptr && i < count; ++i) {
    const std::string key = names[i];
    if (key.size() > 6 && key.compare(0, 6, "analog") == 0 &&
        key.find_first_not_of("0123456789", 6) == std::string::npos) {
      std::string name;
      if (device_string(keys, key.c_str(), name)) metadata.analog.push_back(name);
    }
  }
  g_strfreev(names);
}

// The metadata, read from its text; false with `reason` set.
bool parse_metadata(const std::string& text, SessionMetadata& metadata, std::string& reason) {
  GKeyFile* keys = g_key_file_new();
  if (!g_key_file_load_from_data(keys, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    g_key_file_free(keys);
    reason = "damaged session: its metadata is not a key file";
    return false;
  }
  std::string rate;
  if (device_string(keys, "samplerate", rate)) {
    // A rate that is there must be one: libsigrok's parser reads "-1 MHz" as 2^64 less a
    // million hertz.
    if (rate.find('-') != std::string::npos ||
        sr_parse_sizestring(rate.c_str(), &metadata.rate) != SR_OK || metadata.rate == 0) {
      g_key_file_free(keys);
      constexpr std::size_t kShown = 40;
      reason = "samplerate '" + (rate.size() > kShown ? rate.substr(0, kShown) + "..." : rate) +
               "' in its metadata is not a sample rate (a positive number of hertz, as 1 MHz)";
      return false;
    }
  }
  std::string unit_size;
  if (device_string(keys, "unitsize", unit_size)) {
    metadata.unit_size = std::strtoull(unit_size.c_str(), nullptr, 10);
  }
  read_channels(keys, metadata);
  const bool has_capture = device_string(keys, "capturefile", metadata.capture_file);
  g_key_file_free(keys);
  if (!has_capture) {
    reason = kNoLogicChannels;
    return false;
  }
  return true;
}

// The message of a file that is no session, or a damaged one, with the zip library's words.
std::string not_a_session(const char* zip) {
  return std::string("not a sigrok session file, or a damaged one (zip: ") + zip + ")";
}

// The session's metadata member, found in its directory or, in a session cut short (its
// members but no directory), in its local headers (`unfinished` then set). False with `reason`
// set when the file is no session.
bool find_metadata_member(const ZipFile& file, ZipMember& metadata_member, bool& unfinished,
                          std::string& reason) {
  bool has_metadata = false;
  bool has_version = false;
  const auto find_metadata = [&](const std::string& name, const ZipMember& member) {
    if (name == "metadata" && !has_metadata) {
      metadata_member = member;
      has_metadata = true;
    }
    if (name == "version") has_version = true;
  };
  unfinished = false;
  const ZipDirectory directory = walk_zip_directory(file, find_metadata);
  if (directory != ZipDirectory::read) {
    // A session cut short has its members but no directory.
    const bool found = directory == ZipDirectory::inconsistent;
    if (found || !walk_zip_local_headers(file, find_metadata) || !has_version) {
      reason = not_a_session(found ? kZipInconsistent : kZipNotAnArchive);
      return false;
    }
    unfinished = true;
  }
  reason.clear();
  if (!has_metadata) {
    reason = unfinished ? not_a_session(kZipNotAnArchive)
                        : "not a sigrok session file (it has no metadata)";
    return false;
  }
  return true;
}

// The session's metadata, read from its member and parsed. False with `reason` set when it is
// too large, cannot be read or says no logic channels.
bool read_metadata(const ZipFile& file, const ZipMember& member, SessionMetadata& metadata,
                   std::string& reason) {
  if (member.bytes > kMaxMetadataBytes) {
    reason = "damaged session: its metadata is " + std::to_string(member.bytes) + " bytes";
    return false;
  }
  reason = unreadable_method(member.method, "its metadata");
  if (!reason.empty()) return false;
  std::string text;
  if (!read_small_member(file, member, text)) {
    reason = "damaged session: its metadata cannot be read";
    return false;
  }
  return parse_metadata(text, metadata, reason);
}

// The number of the part `name` of the capture file whose parts begin with `prefix`
// ("logic-1-"), from 1; 0 when it is none.
std::uint64_t part_number(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name[prefix.size()] == '0') {
    return 0;
  }
  std::uint64_t number = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const unsigned digit = static_cast<unsigned char>(name[i]) - '0';
    if (digit > 9 || number > 1'000'000'000) return 0;
    number = number * 10 + digit;
  }
  return number;
}

// The chunks of the capture file `base`: the member itself, else its numbered parts
// ("base-1", "base-2" ...), those found, by number, up to the first missing one.
std::vector<ZipMember> capture_chunks(const ZipFile& file, const std::string& base,
                                      bool unfinished) {
  std::vector<ZipMember> chunks;
  const std::string prefix = base + "-";
  ZipMember whole;
  bool has_whole = false;
  // The parts in order go straight to `chunks`; those listed before a part ahead of them wait.
  std::map<std::uint64_t, ZipMember> ahead;
  std::uint64_t listed = 0;  // parts 1 to this are in `chunks`
  const auto find_chunks = [&](const std::string& name, const ZipMember& member) {
    if (name == base) {
      if (!has_whole) whole = member;
      has_whole = true;
      return;
    }
    const std::uint64_t number = part_number(name, prefix);
    if (number <= listed) return;  // none, or a name listed twice: the first
    if (number > listed + 1) {
      ahead.emplace(number, member);
      return;
    }
    chunks.push_back(member);
    ++listed;
    for (auto next = ahead.find(listed + 1); next != ahead.end(); next = ahead.find(listed + 1)) {
      chunks.push_back(next->second);
      ahead.erase(next);
      ++listed;
    }
  };
  if (unfinished) {
    walk_zip_local_headers(file, find_chunks);
  } else {
    walk_zip_directory(file, find_chunks);
  }
  if (has_whole) chunks.assign(1, whole);
  chunks.shrink_to_fit();
  return chunks;
}

}  // namespace

bool read_session(const ZipFile& file, std::vector<ZipMember>& chunks, SessionMetadata& metadata,
                  bool& unfinished, std::string& reason) {
  chunks.clear();
  // The directory is walked twice, keeping only what is needed: first for the metadata,
  // which names the chunks, then for the chunks.
  ZipMember metadata_member;
  if (!find_metadata_member(file, metadata_member, unfinished, reason) ||
      !read_metadata(file, metadata_member, metadata, reason)) {
    return false;
  }
  // (A session cut short before its first chunk has none: it is an empty one.)
  chunks = capture_chunks(file, metadata.capture_file, unfinished);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    reason = unreadable_method(chunks[i].method, "its sample data (chunk " + std::to_string(i + 1) +
                                                     " of " + std::to_string(chunks.size()) + ")");
    if (!reason.empty()) return false;
  }
  return true;
}

}  // namespace lines
