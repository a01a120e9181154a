// QX_MQTT: the run's keys on an MQTT broker, as one of the run's outputs.
//
// It publishes, with QoS 1 (app/mqtt_link.h: a bounded queue, reconnection with a backoff,
// nothing lost within the bound):
//   TOPIC/event   every object of the event stream, exactly as QX_EVENTS writes it
//   TOPIC/key     each key's character as the screen shows it (UTF-8)
//   TOPIC/status  "online" (retained) once reception begins, "offline" at its end and as the
//                 connection's will, so that a crash shows
// and, unless QX_MQTT_DISCOVERY=off, Home Assistant's MQTT discovery (retained, under the
// prefix, "homeassistant" unless it says another): a device for the line and a device trigger
// (device_automation) for each key of the program's table, fired by TOPIC/key, so that a key starts
// an automation with nothing configured by hand. The screen, the text file and the status are never
// touched by the broker; at the end the run waits for its acknowledgements as long as the broker
// goes on acknowledging (kEndPatience at most for one that acknowledges nothing), and one notice
// says how many messages were not delivered, and why.
//
// A live line's messages are handed to the link as soon as they are made; a replay's, which come
// faster than any broker takes them, in blocks (as the event stream writes them): when
// kBlockBytes have gathered, when a block has waited kBlockWaitNs of the host's time by the next
// frame or second of the PC's clock, when hand_over_held() asks (the replay waits for its
// recording), and at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/event_json.h"
#include "app/mqtt_link.h"
#include "app/output.h"
#include "app/settings.h"

namespace app {

class MqttPublisher final : public Output {
 public:
  static constexpr std::chrono::milliseconds kEndPatience{3000};
  static constexpr std::size_t kBlockBytes = 64u << 10;
  static constexpr std::int64_t kBlockWaitNs = 25'000'000;

  explicit MqttPublisher(const MqttSetting& setting) : m_setting(setting) {}

  // Reads the password file and checks the CA file, then starts connecting (and goes on
  // trying: a broker out of reach is a notice, not a failure). False with `error` set (one
  // line) when a file cannot be read, or the program has no MQTT.
  bool open(std::string& error);

  Hears hears() const override { return {.frames = true, .ticks = !m_live}; }
  void run_started(const RunStart& start) override;
  void reception_began(pc::Units at) override;
  void frame(const FrameRecord& frame) override;
  void tick(pc::Units) override;
  void run_ended(const RunEnd& end) override;
  std::vector<std::string> take_notices() override;
  // What a replay holds, handed to the link now.
  void hand_over_held();

  // The topics.
  std::string topic(const char* leaf) const { return m_setting.topic + "/" + leaf; }
  // Home Assistant's discovery messages for the keys of the table the program decodes with
  // (`key_table`'s; null: its own), for a program of `version`.
  std::vector<MqttMessage> discovery(const std::string& version,
                                     const pc::GivenTable* key_table) const;

 private:
  // An allocation for a message failed: what was queued still goes out, nothing more.
  void out_of_memory();
  // Hands the block to the link: at once, or (a replay's) when it is big or old enough.
  void hand_over(bool at_once);

  MqttSetting m_setting;
  MqttLink m_link;
  MqttTopic m_event_topic;
  MqttTopic m_key_topic;
  MqttTopic m_status_topic;
  MqttBlock m_block;                  // what has not been handed to the link yet
  std::int64_t m_block_since_ns = 0;  // when its first message came
  std::string m_object;               // a frame's, made here (its memory kept for the next)
  std::unique_ptr<FrameJson> m_frames;
  bool m_open = false;
  bool m_out_of_memory = false;
  bool m_live = false;
  std::vector<MqttMessage> m_discovery;
  std::vector<std::string> m_notices;
};

// A name made of what MQTT discovery and client ids take ([A-Za-z0-9_-]) from `text`.
std::string mqtt_identifier(const std::string& text);

}  // namespace app
