#include "lines/sigrok/sigrok_library.h"

#ifdef QX_HAVE_SIGROK
#include <glib.h>
#include <libsigrok/libsigrok.h>
#include <sys/resource.h>

#include <cstdarg>
#include <mutex>
#include <vector>
#endif

namespace lines {

#ifdef QX_HAVE_SIGROK
namespace {

// (In the static block of thread-local storage, which the C library keeps room in for a
// module loaded later: the block a module's thread-local storage otherwise gets, one per
// thread as it is first used, is one that LeakSanitizer cannot walk in a thread that runs on
// at the process's end, as an analyzer's acquisition may.)
[[gnu::tls_model("initial-exec")]] thread_local std::string t_last_error;

// libsigrok's messages: the errors are kept for the line that reports the failure; nothing
// is printed, so that a failure shows as one line.
int keep_message(void*, int level, const char* format, va_list args) {
  if (level > SR_LOG_ERR) return SR_OK;
  char* text = g_strdup_vprintf(format, args);
  t_last_error = text;
  g_free(text);
  return SR_OK;
}

// Why libsigrok did not start, when the process may open so few files that libusb could
// not start in it (at ulimit -n 5 it says only LIBUSB_ERROR_OTHER); else empty.
std::string few_files() {
  constexpr rlim_t kFew = 64;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kFew) return {};
  return "; this process may have only " + std::to_string(limit.rlim_cur) +
         " files open (ulimit -n), too few for it";
}

}  // namespace

bool sigrok_available() {
  return true;
}

sr_context* sigrok_context(std::string& error) {
  static std::once_flag once;
  static sr_context* context = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    sr_log_callback_set(keep_message, nullptr);
    sr_log_loglevel_set(SR_LOG_ERR);
    t_last_error.clear();
    const int status = sr_init(&context);
    if (context == nullptr) {
      std::string why = sigrok_reason(status);
      if (!why.empty() && why.back() == '.') why.pop_back();
      failure = "libsigrok cannot start (" + why + ")" + few_files();
    }
  });
  if (context == nullptr) error = failure;
  return context;
}

std::string sigrok_last_error() {
  return t_last_error;
}

void sigrok_clear_error() {
  t_last_error.clear();
}

std::string sigrok_reason(int status) {
  return t_last_error.empty() ? sr_strerror(status) : t_last_error;
}

bool choose_logic_channel(const sr_dev_inst* device, const std::string& wanted, bool named,
                          const char* none, const sr_channel*& chosen, std::string& reason) {
  chosen = nullptr;
  std::vector<const sr_channel*> logic;
  if (device != nullptr) {
    for (const GSList* node = sr_dev_inst_channels_get(device); node != nullptr;
         node = node->next) {
      const auto* channel = static_cast<const sr_channel*>(node->data);
      if (channel->type == SR_CHANNEL_LOGIC && channel->enabled) logic.push_back(channel);
    }
  }
  if (logic.empty()) {
    reason = none;
    return false;
  }
  if (!named) {
    chosen = logic.front();
    return true;
  }
  std::string names;
  for (const sr_channel* channel : logic) {
    if (channel->name != nullptr && wanted == channel->name) {
      chosen = channel;
      return true;
    }
    if (!names.empty()) names += ", ";
    names += channel->name != nullptr ? channel->name : "?";
  }
  // A channel of that name that is no logic one (an oscilloscope's or a mixed-signal
  // analyzer's A0) is named as what it is.
  for (const GSList* node = sr_dev_inst_channels_get(device); node != nullptr; node = node->next) {
    const auto* channel = static_cast<const sr_channel*>(node->data);
    if (channel->name == nullptr || wanted != channel->name) continue;
    reason = "channel " + wanted +
             (channel->type == SR_CHANNEL_LOGIC ? " is disabled" : " is an analog channel") +
             "; the line needs a logic one (logic channels: " + names + ")";
    return false;
  }
  reason = "no channel named " + wanted + " (channels: " + names + ")";
  return false;
}

std::uint64_t sigrok_device_value(const sr_dev_inst* device, std::uint32_t key) {
  GVariant* value = nullptr;
  if (sr_config_get(sr_dev_inst_driver_get(device), device, nullptr, key, &value) != SR_OK ||
      value == nullptr) {
    return 0;
  }
  const std::uint64_t number = g_variant_get_uint64(value);
  g_variant_unref(value);
  return number;
}

#else

bool sigrok_available() {
  return false;
}

sr_context* sigrok_context(std::string& error) {
  error = kSigrokMissing;
  return nullptr;
}

std::string sigrok_last_error() {
  return {};
}

void sigrok_clear_error() {}

std::string sigrok_reason(int) {
  return kSigrokMissing;
}

bool choose_logic_channel(const sr_dev_inst*, const std::string&, bool, const char*,
                          const sr_channel*& chosen, std::string& reason) {
  chosen = nullptr;
  reason = kSigrokMissing;
  return false;
}

std::uint64_t sigrok_device_value(const sr_dev_inst*, std::uint32_t) {
  return 0;
}

#endif

}  // namespace lines
