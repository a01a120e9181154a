/*
 * Starts libsigrok once for the process and turns its failures into text for an error line. Logged
 * errors are kept per thread, so the reason must be asked for on the thread that made the failing
 * call. Without QX_HAVE_SIGROK there is no context, and the reason is kSigrokMissing.
 */
#include "lines/sigrok_library.h"

#ifdef QX_HAVE_SIGROK
#include <glib.h>
#include <libsigrok/libsigrok.h>

#include <cstdarg>
#include <mutex>
#endif

namespace lines {

#ifdef QX_HAVE_SIGROK
namespace {

thread_local std::string t_last_error;

// libsigrok's messages: the errors are kept for the line that reports the failure; nothing
// is printed, so that a failure shows as one line.
int keep_message(void*, int level, const char* format, va_list args) {
  if (level > SR_LOG_ERR) return SR_OK;
  char* text = g_strdup_vprintf(format, args);
  t_last_error = text;
  g_free(text);
  return SR_OK;
}

}  // namespace

bool sigrok_available() {
  return true;
}

sr_context* sigrok_context(std::string& error) {
  static std::once_flag once;
  static sr_context* context = nullptr;
  static int status = SR_OK;
  // A failed start is not tried again: later calls find `context` still null and report the same
  // `status`.
  std::call_once(once, [] {
    sr_log_callback_set(keep_message, nullptr);
    sr_log_loglevel_set(SR_LOG_ERR);
    status = sr_init(&context);
  });
  if (context == nullptr) {
    error = std::string("libsigrok cannot start: ") + sr_strerror(status);
  }
  return context;
}

std::string sigrok_last_error() {
  return t_last_error;
}

void sigrok_clear_error() {
  t_last_error.clear();
}

std::string sigrok_reason(int status) {
  // A message left from an earlier call would hide `status`, so callers clear it before the call
  // they report on.
  return t_last_error.empty() ? sr_strerror(status) : t_last_error;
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

#endif

}  // namespace lines
