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
// touched by the broker; at the end the run waits kEndPatience at most for its acknowledgements,
// and one notice says how many messages were not delivered, and why.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/mqtt_link.h"
#include "app/output.h"
#include "app/settings.h"

namespace app {

class MqttPublisher final : public Output {
 public:
  static constexpr std::chrono::milliseconds kEndPatience{3000};

  explicit MqttPublisher(const MqttSetting& setting) : m_setting(setting) {}

  // Reads the password file and checks the CA file, then starts connecting (and goes on
  // trying: a broker out of reach is a notice, not a failure). False with `error` set (one
  // line) when a file cannot be read, or the program has no MQTT.
  bool open(std::string& error);

  Hears hears() const override { return {.frames = true}; }
  void run_started(const RunStart& start) override;
  void reception_began(pc::Units at) override;
  void frame(const FrameRecord& frame) override;
  void run_ended(const RunEnd& end) override;
  std::vector<std::string> take_notices() override;

  // The topics.
  std::string topic(const char* leaf) const { return m_setting.topic + "/" + leaf; }
  // Home Assistant's discovery messages for the keys of the table the program decodes with
  // (`key_table`'s; null: its own), for a program of `version`.
  std::vector<MqttMessage> discovery(const std::string& version,
                                     const pc::GivenTable* key_table) const;

 private:
  // An allocation for a message failed: what was queued still goes out, nothing more.
  void out_of_memory();

  MqttSetting m_setting;
  MqttLink m_link;
  bool m_open = false;
  bool m_out_of_memory = false;
  bool m_live = false;
  std::vector<MqttMessage> m_discovery;
  std::vector<std::string> m_notices;
};

// A name made of what MQTT discovery and client ids take ([A-Za-z0-9_-]) from `text`.
std::string mqtt_identifier(const std::string& text);

}  // namespace app
