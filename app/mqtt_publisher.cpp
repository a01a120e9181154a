#include "app/mqtt_publisher.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <nlohmann/json.hpp>

#include "app/event_json.h"
#include "app/program_table.h"
#include "app/screen.h"
#include "decode/decode.h"
#include "decode/protocol.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

// How Home Assistant's automation editor names a key's trigger ("key 3", "handset lifted
// ▲": its words and the key as the screen shows it), and its discovery object id.
struct KeyName {
  std::uint8_t view;
  const char* object;
  const char* words;
};
constexpr KeyName kKeyNames[] = {
    {'*', "key_star", "key"},
    {'#', "key_hash", "key"},
    {'+', "key_plus", "key"},
    {'-', "key_minus", "key"},
    {kCyrillicPe, "key_pe", "key"},
    {kCyrillicEs, "key_es", "key"},
    {kBacklightButton, "backlight", "backlight button"},
    {kSpeakerButton, "speaker", "speaker button"},
    {kHandsetLifted, "lifted", "handset lifted"},
    {kHandsetPutDown, "put_down", "handset put down"},
    {'A', "code_a", "code"},
    {'B', "code_b", "code"},
};

// The key's object id and trigger subtype: the named ones', a digit's own, else made from
// its byte.
void name_key(std::uint8_t view, std::string& object, std::string& subtype) {
  const std::string shown = cp866_to_utf8(&view, 1);
  for (const KeyName& name : kKeyNames) {
    if (name.view == view) {
      object = name.object;
      subtype = std::string(name.words) + " " + shown;
      return;
    }
  }
  if (view >= '0' && view <= '9') {
    object = std::string("key_") + static_cast<char>(view);
  } else {
    char hex[8];
    std::snprintf(hex, sizeof hex, "key_%02x", view);
    object = hex;
  }
  subtype = "key " + shown;
}

// The file's first line, without its line end (empty for an empty file).
bool read_first_line(const std::string& path, std::string& line, std::string& why) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    why = std::strerror(errno);
    return false;
  }
  char buffer[1024] = {};
  errno = 0;
  const bool read = std::fgets(buffer, sizeof buffer, file) != nullptr || std::ferror(file) == 0;
  why = errno != 0 ? std::strerror(errno) : "a read error";
  std::fclose(file);
  if (!read) return false;
  line = buffer;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return true;
}

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "host";
  return name;
}

}  // namespace

std::string mqtt_identifier(const std::string& text) {
  std::string identifier;
  for (const char c : text) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    identifier += kept ? c : '_';
  }
  return identifier;
}

bool MqttPublisher::open(std::string& error) {
  std::string password;
  std::string why;
  if (!m_setting.password_file.empty() &&
      !read_first_line(m_setting.password_file, password, why)) {
    error = "QX_MQTT_PASSWORD_FILE=" + quoted_value(m_setting.password_file, 127) +
            ": cannot read: " + why;
    return false;
  }
  if (!m_setting.ca_file.empty()) {
    std::string first;
    if (!read_first_line(m_setting.ca_file, first, why)) {
      error = "QX_MQTT_CA=" + quoted_value(m_setting.ca_file, 127) + ": cannot read: " + why;
      return false;
    }
  }
  // A client id of its own: the program, the host and the topic, so that two lines on one
  // broker (or one line's run after a crash) are told apart.
  const std::string client_id = mqtt_identifier("qx_read-" + host_name() + "-" + m_setting.topic);
  const MqttMessage will{topic("status"), "offline", true};
  m_event_topic = m_link.topic(topic("event"));
  m_key_topic = m_link.topic(topic("key"));
  m_status_topic = m_link.topic(topic("status"));
  if (!m_link.start(m_setting, client_id.substr(0, 128), password, will, error)) return false;
  m_open = true;
  return true;
}

std::vector<MqttMessage> MqttPublisher::discovery(const std::string& version,
                                                  const pc::GivenTable* key_table) const {
  std::vector<MqttMessage> messages;
  if (m_setting.discovery_prefix.empty()) return messages;
  const std::string node = "qx_read_" + mqtt_identifier(m_setting.topic);
  const Json device = {{"identifiers", Json::array({node})},
                       {"name", "qx_read " + m_setting.topic},
                       {"model", "handset's TXD line"},
                       {"sw_version", version}};
  const Json origin = {{"name", "qx_read"}, {"sw_version", version}};
  symbol table[kTableEntries];
  build_program_table(key_table, table);
  for (const symbol& entry : table) {
    if (entry.View == 0) continue;
    std::string object;
    std::string subtype;
    name_key(entry.View, object, subtype);
    Json config;
    config["automation_type"] = "trigger";
    config["type"] = "button_short_press";
    config["subtype"] = subtype;
    config["topic"] = topic("key");
    config["payload"] = cp866_to_utf8(&entry.View, 1);
    config["qos"] = 1;
    config["device"] = device;
    config["origin"] = origin;
    messages.push_back(
        {m_setting.discovery_prefix + "/device_automation/" + node + "/" + object + "/config",
         config.dump(), true});
  }
  return messages;
}

void MqttPublisher::run_started(const RunStart& start) {
  if (!m_open) return;
  m_live = start.live;
  try {
    m_discovery = discovery(start.version, start.key_table);
    m_block.add(m_event_topic, start_json(start));
    hand_over(true);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}

void MqttPublisher::reception_began(pc::Units) {
  if (!m_open || m_out_of_memory) return;
  // Retained state, published again on every connection (after a broker that restarted, or
  // the will said "offline" for a connection that went).
  try {
    std::vector<MqttMessage> session = m_discovery;
    session.push_back({topic("status"), "online", true});
    m_link.set_session(std::move(session));
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}

void MqttPublisher::frame(const FrameRecord& frame) {
  if (!m_open || m_out_of_memory) return;
  try {
    if (!m_frames) m_frames = std::make_unique<FrameJson>();
    m_object.clear();
    m_frames->append(m_object, frame, m_live);
    m_block.add(m_event_topic, m_object);
    if (frame.kind == FrameKind::key) m_block.add(m_key_topic, frame.key);
    hand_over(m_live);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}

void MqttPublisher::tick(pc::Units) {
  if (m_open && !m_block.empty() && monotonic_ns() - m_block_since_ns >= kBlockWaitNs) {
    hand_over(true);
  }
}

void MqttPublisher::hand_over_held() {
  if (m_open) hand_over(true);
}

void MqttPublisher::hand_over(bool at_once) {
  if (m_block.empty()) return;
  if (!at_once) {
    const std::int64_t now = monotonic_ns();
    if (m_block_since_ns == 0) m_block_since_ns = now;
    if (m_block.bytes() < kBlockBytes && now - m_block_since_ns < kBlockWaitNs) return;
  }
  m_link.send(m_block);
  m_block_since_ns = 0;
}

void MqttPublisher::out_of_memory() {
  // What was queued still goes out; nothing more is published but the end's status.
  m_out_of_memory = true;
}

void MqttPublisher::run_ended(const RunEnd& end) {
  if (!m_open) return;
  m_open = false;
  try {
    if (!m_out_of_memory) m_block.add(m_event_topic, end_json(end));
    // No "online" on a connection made from here on.
    m_link.set_session(m_discovery, false);
    m_block.add(m_status_topic, "offline", true);
    m_link.send(m_block);
  } catch (const std::bad_alloc&) {
    m_out_of_memory = true;
  }
  const MqttSummary summary = m_link.finish(kEndPatience);
  if (m_out_of_memory) {
    m_notices.push_back(
        "QX_MQTT: not enough memory for a message; no more messages were "
        "published after it");
  }
  for (std::string& line : m_link.take_notices()) m_notices.push_back(std::move(line));
  const std::string broker = " (" + m_setting.broker() + ")";
  if (summary.unsent > 0) {
    m_notices.push_back("QX_MQTT: " + std::to_string(summary.unsent) + " of " +
                        std::to_string(summary.unsent + summary.sent) +
                        " messages were not delivered: " + summary.why + broker);
  }
  if (summary.dropped > 0) {
    m_notices.push_back(
        "QX_MQTT: " + std::to_string(summary.dropped) + " messages were dropped: more than " +
        std::to_string(MqttLink::kMaxQueued >> 20) + " MiB waited for the broker" + broker);
  }
}

std::vector<std::string> MqttPublisher::take_notices() {
  std::vector<std::string> notices = m_link.take_notices();
  for (std::string& line : m_notices) notices.push_back(std::move(line));
  m_notices.clear();
  return notices;
}

}  // namespace app
