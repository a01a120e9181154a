// The connection to an MQTT broker that the publisher's messages go out on, through
// libmosquitto, on a thread of its own, so that reception never waits for the broker.
//
// Messages wait in a bounded queue, in order (kMaxQueued bytes; one that finds no room is
// dropped and counted) and go out with QoS 1 while the broker is there, a window of them in
// flight at a time; each leaves the queue when the broker has acknowledged it. A broker that
// is not there, goes away or is not answering is tried again with a backoff from 1 s to
// 30 s, each time on a client of its own, and what was not acknowledged goes out again, in
// order, so that nothing within the bound is lost (the broker may get a message twice, as
// QoS 1 allows). The session's messages (retained state: Home Assistant's discovery, the
// status "online") go out first on every connection; the will says "offline". The link's
// own notices (the broker out of reach, the connection lost and back) are one line each.
//
// The program's thread only hands messages in (a short lock, and a wake-up for a thread that
// sleeps); the link's thread takes them in a batch and owns everything else.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"

struct mosquitto;  // libmosquitto's client

namespace app {

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
};

// How the link ended: what was never acknowledged, and why.
struct MqttSummary {
  std::uint64_t sent = 0;     // messages acknowledged by the broker
  std::uint64_t unsent = 0;   // left in the queue at the end
  std::uint64_t dropped = 0;  // found the queue full
  std::string why;            // why the unsent were not acknowledged
};

class MqttLink {
 public:
  static constexpr std::size_t kMaxQueued = 64u << 20;  // bytes of topics and payloads
  static constexpr std::size_t kInFlight = 256;
  static constexpr int kKeepAliveSeconds = 30;
  static constexpr std::chrono::seconds kFirstRetry{1};
  static constexpr std::chrono::seconds kLastRetry{30};
  // A connection that has not been accepted by then is given up and tried again.
  static constexpr std::chrono::seconds kConnectPatience{10};

  MqttLink();
  ~MqttLink();
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // Starts the thread, which connects to the broker `setting` names as client `client_id`,
  // with `password` (empty: none), its will `will` (a retained message). False with `error`
  // set when it cannot start (a program built without libmosquitto).
  bool start(const MqttSetting& setting, const std::string& client_id, const std::string& password,
             const MqttMessage& will, std::string& error);
  // Queued after every message sent before it; dropped (and counted) when the queue is full.
  void send(MqttMessage message);
  // The messages that go out first on every connection; now too when connected, unless
  // `at_once` is false (fewer of them than before, say).
  void set_session(std::vector<MqttMessage> messages, bool at_once = true);
  // Waits up to `patience` for the broker to acknowledge every message, then ends the
  // connection and the thread.
  MqttSummary finish(std::chrono::milliseconds patience);
  std::vector<std::string> take_notices();

 private:
  struct Client;
  struct Entry {
    MqttMessage message;
    std::uint64_t number = 0;  // in the order sent
    bool acknowledged = false;
  };
  using Clock = std::chrono::steady_clock;

  // What the program's thread hands in, under m_mutex.
  struct Inbox {
    std::vector<MqttMessage> messages;
    std::vector<MqttMessage> session;
    bool session_changed = false;
    bool session_at_once = false;
    bool finishing = false;
    Clock::time_point deadline{};
    std::vector<std::string> notices;
    std::size_t bytes = 0;  // queued, in the inbox and the link's queue
    std::uint64_t dropped = 0;
    bool asleep = false;  // the link's thread waits in poll()
    bool woken = false;   // and has been woken
  };

  void run();
  // Takes in what the program's thread handed over; false once nothing more will come.
  void take_inbox();
  // Wakes the link's thread when it sleeps; unlocks.
  void wake(std::unique_lock<std::mutex>& lock);
  void connect();
  void drop_connection(const std::string& why);
  void pump();
  void publish_waiting(::mosquitto* handle);
  void acknowledged(int mid);
  void notice(const std::string& line);
  static std::size_t bytes_of(const MqttMessage& message) {
    return message.topic.size() + message.payload.size();
  }

  MqttSetting m_setting;
  std::string m_client_id;
  std::string m_password;
  MqttMessage m_will;

  std::mutex m_mutex;
  Inbox m_inbox;

  // The link's thread's own.
  std::deque<Entry> m_queue;
  std::uint64_t m_next_number = 1;
  std::size_t m_sent_prefix = 0;             // entries from the front in flight (or acknowledged)
  std::map<int, std::uint64_t> m_in_flight;  // mid -> the entry's number
  std::vector<MqttMessage> m_session;
  bool m_session_sent = false;
  std::set<int> m_session_mids;
  std::unique_ptr<Client> m_client;
  bool m_connected = false;
  bool m_ever_connected = false;
  bool m_said_unreachable = false;
  bool m_said_lost = false;
  std::string m_last_failure;
  Clock::time_point m_next_attempt{};
  Clock::time_point m_attempt_began{};
  std::chrono::seconds m_retry = kFirstRetry;
  bool m_finishing = false;
  Clock::time_point m_deadline{};
  bool m_last_try = false;  // the end found the broker out of reach: one more try, no wait
  bool m_last_try_made = false;
  std::uint64_t m_acknowledged = 0;

  int m_wake_fd = -1;
  std::thread m_thread;
  MqttSummary m_summary;  // once the thread is done
};

}  // namespace app
