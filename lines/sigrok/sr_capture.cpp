#include "lines/sigrok/sr_capture.h"

#include <iterator>
#include <vector>

#include "lines/sigrok/sigrok_library.h"

#ifdef QX_HAVE_SIGROK
#include <glib.h>
#include <libsigrok/libsigrok.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "lines/change_feed.h"
#include "lines/signal_free_thread.h"
#include "lines/stop_request.h"
#endif

namespace lines {
namespace {

#ifdef QX_HAVE_SIGROK

constexpr std::size_t kTakenChanges = 4096;  // changes the reader takes at once
// After a stop signal, how long the acquisition's thread is waited for when the capture goes.
constexpr std::chrono::milliseconds kStopWait{500};
// The capability bits libsigrok adds to the keys it lists (SR_CONF_GET, SET and LIST).
constexpr std::uint32_t kCapabilityBits = 7u << 29;

// A whole number as sigrok writes one: digits, a fraction, k, M (or m) or G, and Hz allowed
// ("250k", "1.5MHz", "1000000"); false when it is not one, or not whole.
bool parse_whole(const std::string& text, std::uint64_t& value) {
  std::size_t at = 0;
  unsigned __int128 number = 0;
  unsigned decimals = 0;
  bool digits = false;
  bool point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9' && decimals < 9) {
      number = number * 10 + static_cast<unsigned>(c - '0');
      digits = true;
      if (point) ++decimals;
      if (number > ULLONG_MAX) return false;
    } else {
      break;
    }
  }
  unsigned exponent = 0;
  if (at < text.size()) {
    switch (text[at]) {
      case 'k':
      case 'K':
        exponent = 3;
        break;
      case 'm':
      case 'M':
        exponent = 6;
        break;
      case 'g':
      case 'G':
        exponent = 9;
        break;
      default:
        break;
    }
    if (exponent != 0) ++at;
  }
  const std::string unit = text.substr(at);
  if (!digits || decimals > exponent || (!unit.empty() && unit != "Hz" && unit != "hz")) {
    return false;
  }
  for (unsigned i = decimals; i < exponent; ++i) number *= 10;
  if (number > ULLONG_MAX) return false;
  value = static_cast<std::uint64_t>(number);
  return true;
}

// An option's value as libsigrok takes it (a new reference of our own), or null with `reason`.
GVariant* option_value(const sr_key_info& info, const std::string& text, std::string& reason) {
  switch (info.datatype) {
    case SR_T_UINT64: {
      std::uint64_t number = 0;
      if (parse_whole(text, number)) return g_variant_ref_sink(g_variant_new_uint64(number));
      reason = "not a whole number (for instance 2m, 250k, 1000000)";
      return nullptr;
    }
    case SR_T_INT32: {
      errno = 0;
      char* end = nullptr;
      const long number = std::strtol(text.c_str(), &end, 10);
      if (!text.empty() && *end == 0 && errno == 0 && number >= INT_MIN && number <= INT_MAX) {
        return g_variant_ref_sink(g_variant_new_int32(static_cast<gint32>(number)));
      }
      reason = "not a whole number";
      return nullptr;
    }
    case SR_T_STRING:
      return g_variant_ref_sink(g_variant_new_string(text.c_str()));
    case SR_T_BOOL:
      if (text == "on" || text == "true" || text == "yes" || text == "1") {
        return g_variant_ref_sink(g_variant_new_boolean(TRUE));
      }
      if (text == "off" || text == "false" || text == "no" || text == "0") {
        return g_variant_ref_sink(g_variant_new_boolean(FALSE));
      }
      reason = "use on or off";
      return nullptr;
    case SR_T_FLOAT: {
      char* end = nullptr;
      const double number = g_ascii_strtod(text.c_str(), &end);
      if (!text.empty() && *end == 0) return g_variant_ref_sink(g_variant_new_double(number));
      reason = "not a number";
      return nullptr;
    }
    case SR_T_RATIONAL_PERIOD:
    case SR_T_RATIONAL_VOLT: {
      std::uint64_t p = 0;
      std::uint64_t q = 0;
      const int parsed = info.datatype == SR_T_RATIONAL_PERIOD
                             ? sr_parse_period(text.c_str(), &p, &q)
                             : sr_parse_voltage(text.c_str(), &p, &q);
      if (parsed == SR_OK) return g_variant_ref_sink(g_variant_new("(tt)", p, q));
      reason = info.datatype == SR_T_RATIONAL_PERIOD ? "not a time (for instance 10ms)"
                                                     : "not a voltage (for instance 5V)";
      return nullptr;
    }
    default:
      reason = "cannot be set here";
      return nullptr;
  }
}

// The OPTION=VALUE items of a sigrok line, parsed.
struct Option {
  std::string text;  // as written
  std::uint32_t key = 0;
  GVariant* value = nullptr;
  bool scan = false;  // the driver takes it when it looks for the device
};
struct Options {
  std::vector<Option> items;
  Options() = default;
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  ~Options() {
    for (Option& option : items) g_variant_unref(option.value);
  }
};

bool has_key(GArray* keys, std::uint32_t key) {
  bool found = false;
  if (keys == nullptr) return false;
  for (guint i = 0; i < keys->len && !found; ++i) {
    found = (g_array_index(keys, std::uint32_t, i) & ~kCapabilityBits) == key;
  }
  g_array_free(keys, TRUE);
  return found;
}

bool is_scan_option(const sr_dev_driver* driver, std::uint32_t key) {
  return has_key(sr_driver_scan_options_list(driver), key);
}

// Whether the device (`group` null) or one of its channel groups lists `key`.
bool device_has(const sr_dev_inst* device, const sr_channel_group* group, std::uint32_t key) {
  return has_key(sr_dev_options(sr_dev_inst_driver_get(device), device, group), key);
}

bool group_holds(const sr_channel_group* group, const sr_channel* channel) {
  for (const GSList* node = group->channels; node != nullptr; node = node->next) {
    if (node->data == channel) return true;
  }
  return false;
}

// Where `key` is set on the device: the device itself, else a channel group that has it, the
// chosen channel's first. False when it has none.
bool option_place(const sr_dev_inst* device, const sr_channel* channel, std::uint32_t key,
                  const sr_channel_group*& place) {
  place = nullptr;
  if (device_has(device, nullptr, key)) return true;
  const sr_channel_group* other = nullptr;
  for (const GSList* node = sr_dev_inst_channel_groups_get(device); node != nullptr;
       node = node->next) {
    const auto* group = static_cast<const sr_channel_group*>(node->data);
    if (!device_has(device, group, key)) continue;
    if (group_holds(group, channel)) {
      place = group;
      return true;
    }
    if (other == nullptr) other = group;
  }
  place = other;
  return other != nullptr;
}

std::string rate_too_low(std::uint64_t rate) {
  return std::to_string(rate) +
         " Hz is too slow: the program's tick is 19.28 us, and it needs a few samples a tick "
         "(250 kHz at least)";
}

// The device's name for messages: "sigrok:fx2lafw (Saleae Logic)".
std::string device_name(const std::string& driver, const sr_dev_inst* device) {
  std::string model;
  for (const char* part : {sr_dev_inst_vendor_get(device), sr_dev_inst_model_get(device)}) {
    if (part == nullptr || *part == 0) continue;
    if (!model.empty()) model += ' ';
    model += part;
  }
  return "sigrok:" + driver + (model.empty() ? "" : " (" + model + ")");
}

class SrCapture final : public LineSource {
 public:
  // What limits the acquisition, as the options said: an acquisition that ends without having
  // reached it has failed.
  struct Limit {
    std::optional<std::uint64_t> samples;
    bool other = false;  // a time or a number of frames
  };

  SrCapture(std::string name, sr_dev_inst* device, sr_session* session, unsigned channel,
            std::uint64_t rate, Limit limit, std::size_t queue_changes)
      : m_name(std::move(name)),
        m_device(device),
        m_session(session),
        m_channel(channel),
        m_rate(rate),
        m_limit(limit),
        m_feed(queue_changes),
        m_queue_changes(queue_changes),
        m_taken(std::make_unique<LineEvent[]>(kTakenChanges)) {
    sr_session_datafeed_callback_add(m_session, &SrCapture::on_packet, this);
  }
  ~SrCapture() override;
  SrCapture(const SrCapture&) = delete;
  // Stops the acquisition and waits for its thread; true once it has ended. After a stop
  // signal it waits half a second at most: a thread still busy then inside the driver (one
  // that makes samples faster than they are taken, say) is left to the process's end, and
  // the capture with it (false: it must not be destroyed).
  bool close();
  SrCapture& operator=(const SrCapture&) = delete;

  TimeBase time_base() const override { return TimeBase{1, m_rate}; }
  LineTiming timing() const override { return LineTiming::timestamped; }
  std::uint64_t begin() override;
  std::uint64_t horizon() const override {
    const std::uint64_t known = m_feed.known();
    return known > 0 ? known - 1 : 0;  // the last sample the device has sent
  }
  void wait(std::uint64_t timeout_ns) override { m_feed.wait_for(timeout_ns); }
  LineStatus next(LineEvent& event) override;
  std::string name() const override { return m_name; }
  const std::string& error() const override { return m_error; }

 private:
  static void on_packet(const sr_dev_inst* device, const sr_datafeed_packet* packet, void* self) {
    static_cast<SrCapture*>(self)->take(device, packet);
  }

  // The acquisition's thread: runs the session until it stops.
  void run();
  // On the acquisition's thread: a packet from the device, and what follows from it.
  void take(const sr_dev_inst* device, const sr_datafeed_packet* packet);
  void take_samples(const sr_datafeed_logic& logic);
  void fail(const std::string& reason);
  void stop();
  // How the capture ended, once the session has stopped.
  void finish();

  const std::string m_name;
  sr_dev_inst* const m_device;
  sr_session* const m_session;
  const unsigned m_channel;
  const std::uint64_t m_rate;
  const Limit m_limit;
  ChangeFeed m_feed;
  const std::size_t m_queue_changes;
  std::thread m_thread;

  std::mutex m_mutex;
  bool m_running = false;  // the session runs: the source's end stops it
  bool m_closing = false;  // the source is going
  bool m_ran = false;      // the acquisition's thread has ended
  std::condition_variable m_ran_out;

  // The acquisition's thread's own.
  std::optional<SampleFeeder> m_feeder;  // from the first block, which gives the sample size
  unsigned m_unit_size = 0;
  bool m_stopping = false;
  bool m_out_of_memory = false;
  std::string m_failure;

  // The reader's own.
  std::unique_ptr<LineEvent[]> m_taken;
  std::size_t m_index = 0;
  std::size_t m_count = 0;
  std::uint8_t m_level = 1;
  bool m_done = false;
  bool m_failed = false;
  std::string m_error;
};

bool SrCapture::close() {
  {
    // A session not yet running is stopped by its thread as soon as it runs.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closing = true;
    if (m_running) sr_session_stop(m_session);
  }
  m_feed.close();
  if (!m_thread.joinable()) return true;
  if (stop_requested()) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_ran_out.wait_for(lock, kStopWait, [this] { return m_ran; })) {
      m_thread.detach();
      return false;
    }
  }
  m_thread.join();
  return true;
}

SrCapture::~SrCapture() {
  sr_session_destroy(m_session);
  sr_dev_driver* driver = sr_dev_inst_driver_get(m_device);
  sr_dev_close(m_device);
  sr_dev_clear(driver);
}

std::uint64_t SrCapture::begin() {
  if (!m_thread.joinable()) m_thread = signal_free_thread(&SrCapture::run, this);
  return 0;  // sample 0
}

void SrCapture::run() {
  // Named, so that a look at the process shows whether an acquisition runs.
  pthread_setname_np(pthread_self(), "qx_acquire");
  // The session's events run in a main context of this thread's own.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  sigrok_clear_error();
  const int status = sr_session_start(m_session);
  if (status != SR_OK) {
    try {
      m_failure = "cannot start the acquisition: " + sigrok_reason(status);
    } catch (const std::bad_alloc&) {
      m_out_of_memory = true;
    }
  } else {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_running = true;
      if (m_closing) stop();
    }
    sr_session_run(m_session);
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  finish();
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_ran = true;
  m_ran_out.notify_all();
}

// Short enough for a string to hold without an allocation.
constexpr char kOutOfMemory[] = "out of memory";
static_assert(sizeof kOutOfMemory <= 16);

void SrCapture::take(const sr_dev_inst* device, const sr_datafeed_packet* packet) {
  if (device != m_device || m_stopping) return;
  if (packet->type != SR_DF_LOGIC) return;
  // (Called from libsigrok's C: nothing may be thrown through it. An allocation that fails
  // here stops the capture, which then fails the line.)
  try {
    take_samples(*static_cast<const sr_datafeed_logic*>(packet->payload));
  } catch (const std::bad_alloc&) {
    m_out_of_memory = true;
    stop();
  }
}

void SrCapture::take_samples(const sr_datafeed_logic& logic) {
  if (!m_feeder) {
    if (logic.unitsize == 0 || m_channel >= 8u * logic.unitsize) {
      fail("the device's samples of " + std::to_string(logic.unitsize) + " bytes hold no channel " +
           std::to_string(m_channel));
      return;
    }
    m_unit_size = logic.unitsize;
    m_feeder.emplace(m_feed, m_channel, m_unit_size, ChangeFeed::WhenFull::return_full);
  }
  if (logic.unitsize != m_unit_size || logic.length % m_unit_size != 0) {
    fail("the device sent a block of " + std::to_string(logic.length) + " bytes in samples of " +
         std::to_string(logic.unitsize) + " bytes, after samples of " +
         std::to_string(m_unit_size));
    return;
  }
  // The device is never kept waiting: a queue without room is an overrun.
  switch (m_feeder->add_and_publish(static_cast<const std::uint8_t*>(logic.data),
                                    static_cast<std::size_t>(logic.length / m_unit_size))) {
    case ChangeFeed::Put::ok:
      break;
    case ChangeFeed::Put::full:
      fail("overrun: more than " + std::to_string(m_queue_changes) +
           " changes came in before the program could take them; the capture was stopped");
      break;
    case ChangeFeed::Put::closed:
      stop();
      break;
  }
}

void SrCapture::fail(const std::string& reason) {
  if (m_failure.empty()) m_failure = reason;
  stop();
}

void SrCapture::stop() {
  if (m_stopping) return;
  m_stopping = true;
  sr_session_stop(m_session);
}

void SrCapture::finish() {
  const std::uint64_t samples = m_feeder ? m_feeder->samples() : 0;
  bool closing = false;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    closing = m_closing;
  }
  const bool limit_reached = m_limit.samples ? samples >= *m_limit.samples : m_limit.other;
  try {
    std::string failure = m_out_of_memory ? std::string(kOutOfMemory) : m_failure;
    if (failure.empty() && !m_stopping && !closing && !limit_reached) {
      // Stopped neither by the program nor by a limit: the device went.
      failure = "the acquisition ended by itself after " + std::to_string(samples) +
                " samples: the device stopped sending (unplugged?)";
    }
    m_feed.finish(samples, failure);
  } catch (const std::bad_alloc&) {
    // The reader is told of the end in any case, or it would wait for it for ever.
    m_feed.finish(samples, std::string(kOutOfMemory));
  }
}

LineStatus SrCapture::next(LineEvent& event) {
  if (m_index == m_count && !m_done) {
    m_index = 0;
    switch (
        m_feed.take(m_taken.get(), kTakenChanges, m_count, ChangeFeed::WhenEmpty::return_pending)) {
      case ChangeFeed::Take::changes:
        break;
      case ChangeFeed::Take::pending:
        return LineStatus::pending;
      case ChangeFeed::Take::ended:
        m_done = true;
        break;
      case ChangeFeed::Take::failed:
        m_done = true;
        m_failed = true;
        m_error = m_name + ": " + m_feed.failure();
        break;
    }
  }
  if (m_index < m_count) {
    event = m_taken[m_index++];
    m_level = event.level;
    return LineStatus::change;
  }
  if (m_failed) return LineStatus::error;
  event.time = m_feed.known();
  event.level = m_level;
  return LineStatus::end;
}

// The capture as the program has it: closed when it goes, and destroyed unless its
// acquisition had to be left running.
class CaptureLine final : public LineSource {
 public:
  explicit CaptureLine(std::unique_ptr<SrCapture> capture) : m_capture(std::move(capture)) {}
  ~CaptureLine() override {
    if (!m_capture->close()) m_capture.release();  // the process ends with it
  }
  CaptureLine(const CaptureLine&) = delete;
  CaptureLine& operator=(const CaptureLine&) = delete;

  TimeBase time_base() const override { return m_capture->time_base(); }
  LineTiming timing() const override { return m_capture->timing(); }
  std::uint64_t begin() override { return m_capture->begin(); }
  std::uint64_t horizon() const override { return m_capture->horizon(); }
  void wait(std::uint64_t timeout_ns) override { m_capture->wait(timeout_ns); }
  LineStatus next(LineEvent& event) override { return m_capture->next(event); }
  std::string name() const override { return m_capture->name(); }
  const std::string& error() const override { return m_capture->error(); }

 private:
  std::unique_ptr<SrCapture> m_capture;
};

// The devices a driver found, cleared again unless one of them is kept.
struct Scanned {
  sr_dev_driver* driver = nullptr;
  bool kept = false;
  ~Scanned() {
    if (driver != nullptr && !kept) sr_dev_clear(driver);
  }
};

// The options of a capture's setting, read and checked before any device is looked for.
struct CaptureOptions {
  Options options;
  std::vector<sr_config> scan;  // those the driver takes when it looks for the device
  std::uint64_t rate = kCaptureRateHz;
  SrCapture::Limit limit;
};

// The driver `name`, started; null with `error` set when libsigrok has none of that name or
// cannot start it.
sr_dev_driver* start_driver(sr_context* context, const std::string& driver_name,
                            const std::string& name, std::string& error) {
  sr_dev_driver* driver = nullptr;
  for (sr_dev_driver** each = sr_driver_list(context); each != nullptr && *each != nullptr;
       ++each) {
    if (driver_name == (*each)->name) driver = *each;
  }
  if (driver == nullptr) {
    error = name + ": no such libsigrok driver (sigrok-cli -L lists them)";
    return nullptr;
  }
  sigrok_clear_error();
  // A driver is started once for the process (each start makes it a new context).
  if (const int status = driver->context != nullptr ? SR_OK : sr_driver_init(context, driver);
      status != SR_OK) {
    error = name + ": libsigrok cannot start the driver: " + sigrok_reason(status);
    return nullptr;
  }
  return driver;
}

// Reads `texts` ("OPTION=VALUE" each) into `read`; false with `error` set at the first that
// is no option of libsigrok's or has a bad value.
bool read_options(const sr_dev_driver* driver, const std::vector<std::string>& texts,
                  const std::string& name, CaptureOptions& read, std::string& error) {
  std::string reason;
  for (const std::string& text : texts) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
      error = name + ": '" + text + "' is not OPTION=VALUE";
      return false;
    }
    const std::string key = text.substr(0, equals);
    const sr_key_info* info = sr_key_info_name_get(SR_KEY_CONFIG, key.c_str());
    if (info == nullptr) {
      error = name + ": no libsigrok option named " + key;
      return false;
    }
    GVariant* value = option_value(*info, text.substr(equals + 1), reason);
    if (value == nullptr) {
      error = name + ": " + text + ": " + reason;
      return false;
    }
    const bool scan_option = is_scan_option(driver, info->key);
    read.options.items.push_back(Option{text, info->key, value, scan_option});
    switch (info->key) {
      case SR_CONF_SAMPLERATE:
        read.rate = g_variant_get_uint64(value);
        if (read.rate < kMinCaptureRateHz) {
          error = name + ": " + text + ": " + rate_too_low(read.rate);
          return false;
        }
        break;
      case SR_CONF_LIMIT_SAMPLES:
        read.limit.samples = g_variant_get_uint64(value);
        break;
      case SR_CONF_LIMIT_MSEC:
      case SR_CONF_LIMIT_FRAMES:
        read.limit.other = true;
        break;
      default:
        break;
    }
    if (scan_option) read.scan.push_back(sr_config{info->key, value});
  }
  return true;
}

// The first device the driver finds with the options of `scan`; null with `error` set when
// it finds none.
sr_dev_inst* find_device(sr_dev_driver* driver, std::vector<sr_config>& scan,
                         const std::string& name, std::string& error) {
  GSList* scan_list = nullptr;
  for (sr_config& config : scan) scan_list = g_slist_append(scan_list, &config);
  GSList* found = sr_driver_scan(driver, scan_list);
  g_slist_free(scan_list);
  sr_dev_inst* device = found != nullptr ? static_cast<sr_dev_inst*>(found->data) : nullptr;
  g_slist_free(found);
  if (device == nullptr) {
    error = name +
            ": no device found (is it plugged in, and yours to open? sigrok's packages install "
            "udev rules that give it to you)";
  }
  return device;
}

// Sets the open device's rate to `rate`, then the rate it took, and the options it takes when
// open, each on the part of the device that has it (`channel`'s group, or the whole); false
// with `error` set when one cannot be set or the rate it took is too low.
bool configure_device(sr_dev_inst* device, const sr_channel* channel, const CaptureOptions& options,
                      const std::string& full_name, std::uint64_t& rate, std::string& error) {
  sigrok_clear_error();
  if (const int status =
          sr_config_set(device, nullptr, SR_CONF_SAMPLERATE, g_variant_new_uint64(rate));
      status != SR_OK) {
    error =
        full_name + ": cannot sample at " + std::to_string(rate) + " Hz: " + sigrok_reason(status);
    return false;
  }
  // The rate the device took is the line's time base.
  if (const std::uint64_t took = sigrok_device_value(device, SR_CONF_SAMPLERATE); took != 0) {
    rate = took;
  }
  if (rate < kMinCaptureRateHz) {
    error = full_name + ": it samples at " + rate_too_low(rate);
    return false;
  }
  for (const Option& option : options.options.items) {
    if (option.key == SR_CONF_SAMPLERATE || option.scan) continue;
    const sr_channel_group* place = nullptr;
    if (!option_place(device, channel, option.key, place)) {
      error = full_name + ": " + option.text + ": the device has no such option";
      return false;
    }
    sigrok_clear_error();
    if (const int status = sr_config_set(device, place, option.key, option.value);
        status != SR_OK) {
      error = full_name + ": cannot set " + option.text + ": " + sigrok_reason(status);
      return false;
    }
  }
  return true;
}

#endif

// Splits "DRIVER:OPTION=VALUE:..." at its colons.
std::vector<std::string> split_colons(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) return parts;
    start = colon + 1;
  }
}

// A capture's setting, "DRIVER[:OPTION=VALUE...][#CHANNEL]", in its parts.
struct CaptureSetting {
  std::string driver;
  std::string name;  // "sigrok:DRIVER", the capture as messages name it before its device
  std::vector<std::string> options;  // "OPTION=VALUE" each, as written
  std::string channel;
  bool named = false;  // a channel named after '#'
};

// False with `error` set when the setting names no driver, or '#' no channel.
bool parse_capture_setting(const std::string& setting, CaptureSetting& parsed, std::string& error) {
  const std::size_t hash = setting.rfind('#');
  if (hash != std::string::npos) {
    parsed.named = true;
    parsed.channel = setting.substr(hash + 1);
  }
  std::vector<std::string> parts = split_colons(setting.substr(0, hash));
  parsed.driver = parts.front();
  parsed.name = "sigrok:" + parsed.driver;
  parsed.options.assign(std::make_move_iterator(parts.begin() + 1),
                        std::make_move_iterator(parts.end()));
  if (parsed.driver.empty()) {
    error = "sigrok:" + setting + ": expected sigrok:DRIVER[:OPTION=VALUE...][#CHANNEL]";
    return false;
  }
  if (parsed.named && parsed.channel.empty()) {
    error = parsed.name + ": no channel name after '#'";
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<LineSource> open_sr_capture(const std::string& setting, std::string& error,
                                            std::size_t queue_changes) {
  CaptureSetting parsed;
  if (!parse_capture_setting(setting, parsed, error)) return nullptr;
  const std::string& name = parsed.name;
  if (!sigrok_available()) {
    error = name + ": " + kSigrokMissing;
    return nullptr;
  }
#ifdef QX_HAVE_SIGROK
  std::string reason;
  sr_context* context = sigrok_context(reason);
  if (context == nullptr) {
    error = name + ": " + reason;
    return nullptr;
  }
  sr_dev_driver* driver = start_driver(context, parsed.driver, name, error);
  if (driver == nullptr) return nullptr;
  CaptureOptions options;
  if (!read_options(driver, parsed.options, name, options, error)) return nullptr;

  Scanned scanned;
  scanned.driver = driver;
  sr_dev_inst* device = find_device(driver, options.scan, name, error);
  if (device == nullptr) return nullptr;
  const std::string full_name = device_name(parsed.driver, device);
  sigrok_clear_error();
  if (const int status = sr_dev_open(device); status != SR_OK) {
    error = full_name + ": cannot open the device: " + sigrok_reason(status);
    return nullptr;
  }
  // Closed again unless the capture takes it.
  struct Opened {
    sr_dev_inst* device;
    bool kept = false;
    ~Opened() {
      if (!kept) sr_dev_close(device);
    }
  } opened{device};

  const sr_channel* channel = nullptr;
  if (!choose_logic_channel(device, parsed.channel, parsed.named,
                            "the device has no logic channels", channel, reason)) {
    error = full_name + ": " + reason;
    return nullptr;
  }
  std::uint64_t rate = options.rate;
  if (!configure_device(device, channel, options, full_name, rate, error)) return nullptr;

  sr_session* session = nullptr;
  if (sr_session_new(context, &session) != SR_OK || sr_session_dev_add(session, device) != SR_OK) {
    if (session != nullptr) sr_session_destroy(session);
    error = full_name + ": libsigrok cannot make a session: " + sigrok_last_error();
    return nullptr;
  }
  scanned.kept = true;
  opened.kept = true;
  return std::make_unique<CaptureLine>(
      std::make_unique<SrCapture>(full_name, device, session, static_cast<unsigned>(channel->index),
                                  rate, options.limit, queue_changes));
#else
  (void)queue_changes;
  return nullptr;
#endif
}

}  // namespace lines
