/*
 * Turns level changes into evenly spaced one-byte samples and feeds them to libsigrok block by
 * block as a session. open() sets up the output and sends the rate, change() lays down the old
 * level up to the new change, and close() pads the recording, sends the rest of the block and ends
 * the session. m_written counts the samples laid down so far, and m_level is what the samples
 * after them will take. change() and close() fail unless an open() has succeeded since the last
 * close().
 */
#include "lines/sr_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lines/sigrok_library.h"

#ifdef QX_HAVE_SIGROK
#include <glib.h>
#include <libsigrok/libsigrok.h>
#endif

namespace lines {
namespace {

// Samples handed to libsigrok at once: each becomes one chunk of the file.
constexpr std::size_t kBlockSamples = 4 << 20;

#ifdef QX_HAVE_SIGROK
// What the recordings come from: pin 13 as one logic channel, TXD. Made once; the output
// module only reads it.
const sr_dev_inst* recorded_line() {
  static sr_dev_inst* const device = [] {
    sr_dev_inst* made = sr_dev_inst_user_new("qx_read", "pin 13", nullptr);
    // Index 0 makes the channel bit 0 of a sample byte, so levels are kept as exactly 0 or 1.
    sr_dev_inst_channel_add(made, 0, SR_CHANNEL_LOGIC, "TXD");
    return made;
  }();
  return device;
}

int send(const sr_output* output, int type, const void* payload) {
  sr_datafeed_packet packet{};
  packet.type = static_cast<std::uint16_t>(type);
  packet.payload = payload;
  GString* text = nullptr;
  const int status = sr_output_send(output, &packet, &text);
  // libsigrok may hand back a string that the caller owns; its text is not used here, but it has
  // to be freed.
  if (text != nullptr) g_string_free(text, TRUE);
  return status;
}

#endif

}  // namespace

SrWriter::~SrWriter() {
  if (m_output != nullptr) close(m_written);
}

void SrWriter::free_output() {
#ifdef QX_HAVE_SIGROK
  if (m_output != nullptr) sr_output_free(m_output);
#endif
  m_output = nullptr;
}

bool SrWriter::fail(const std::string& reason) {
  m_error = m_path + ": " + reason;
  return false;
}

bool SrWriter::open(const std::string& path, std::uint64_t rate, std::uint8_t initial_level) {
  free_output();
  m_path = path;
  m_block_fill = 0;
  m_written = 0;
  m_last_change = 0;
  m_level = initial_level != 0 ? 1 : 0;
  if (!sigrok_available()) return fail(kSigrokMissing);
  if (rate == 0) return fail("no sample rate");
  // The file is made here, so that a path that cannot be written shows before reception;
  // libsigrok writes it anew with the first samples.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(std::string("cannot create: ") + std::strerror(errno));
  ::close(fd);
#ifdef QX_HAVE_SIGROK
  std::string reason;
  if (sigrok_context(reason) == nullptr) return fail(reason);
  char module_id[] = "srzip";
  const sr_output_module* module = sr_output_find(module_id);
  if (module == nullptr) return fail("libsigrok has no srzip output");
  sigrok_clear_error();
  m_output = sr_output_new(module, nullptr, recorded_line(), path.c_str());
  if (m_output == nullptr) {
    return fail("libsigrok cannot write a session: " + sigrok_reason(SR_ERR));
  }
  // A new variant has a floating reference; sinking it makes it this function's own, which the
  // unref after send() then releases.
  GVariant* value = g_variant_ref_sink(g_variant_new_uint64(rate));
  sr_config samplerate{SR_CONF_SAMPLERATE, value};
  GSList config{&samplerate, nullptr};
  sr_datafeed_meta meta{&config};
  const int status = send(m_output, SR_DF_META, &meta);
  g_variant_unref(value);
  if (status != SR_OK) {
    free_output();
    return fail("cannot write the session: " + sigrok_reason(status));
  }
  m_block = std::make_unique<std::uint8_t[]>(kBlockSamples);
  return true;
#else
  return false;
#endif
}

bool SrWriter::send_block() {
#ifdef QX_HAVE_SIGROK
  sr_datafeed_logic logic{};
  logic.length = m_block_fill;
  logic.unitsize = 1;
  logic.data = m_block.get();
  sigrok_clear_error();
  const int status = send(m_output, SR_DF_LOGIC, &logic);
  m_block_fill = 0;
  if (status != SR_OK) return fail("cannot write the session: " + sigrok_reason(status));
#endif
  return true;
}

bool SrWriter::fill(std::uint64_t sample) {
  while (m_written < sample) {
    // A full block is sent when another sample needs room, so fill() may return with samples still
    // in it. From 0 to 5000000, the first pass lays down 4194304 samples; the second sends them
    // and adds 805696.
    if (m_block_fill == kBlockSamples && !send_block()) return false;
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(sample - m_written, kBlockSamples - m_block_fill));
    std::memset(m_block.get() + m_block_fill, m_level, count);
    m_block_fill += count;
    m_written += count;
  }
  return true;
}

bool SrWriter::change(std::uint64_t sample, std::uint8_t level) {
  if (m_output == nullptr) return fail("not open");
  if (sample < m_written) {
    return fail("change at sample " + std::to_string(sample) + " after sample " +
                std::to_string(m_written));
  }
  if (!fill(sample)) return false;
  // Set after fill(), so that the samples before this one keep the old level. A second change at
  // the same sample finds nothing to fill and just replaces the level.
  m_level = level != 0 ? 1 : 0;
  m_last_change = sample;
  return true;
}

bool SrWriter::close(std::uint64_t samples) {
  if (m_output == nullptr) return fail("not open");
  // At least one sample follows the last change, or its level would be missing from the file: a
  // change at 100 and close(50) give 101 samples.
  bool ok = fill(std::max(samples, m_last_change + 1)) && (m_block_fill == 0 || send_block());
#ifdef QX_HAVE_SIGROK
  if (ok) {
    sigrok_clear_error();
    const int status = send(m_output, SR_DF_END, nullptr);
    if (status != SR_OK) ok = fail("cannot write the session: " + sigrok_reason(status));
  }
#endif
  free_output();
  return ok;
}

}  // namespace lines
