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
// The program's thread only hands messages in, a block of them at a time (a short lock, and a
// wake-up for a thread that sleeps); the link's thread takes the blocks as they are, queues
// them without copying a message, and owns everything else. A block's payloads share one
// buffer, so that a replay's tens of thousands of messages a second cost no allocation each.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/settings.h"

struct mosquitto;  // libmosquitto's client

namespace app {

// A message with a topic of its own: the session's, and the will.
struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
};

// A topic that blocks' messages go to, named by the link (MqttLink::topic()).
struct MqttTopic {
  std::uint16_t index = 0;
  std::uint16_t size = 0;  // of its name, counted in the queue's bound
};

// Messages one after another, their payloads in one buffer.
class MqttBlock {
 public:
  void add(MqttTopic topic, std::string_view payload, bool retain = false);
  std::size_t count() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }
  // Of topics and payloads, as the queue's bound counts them.
  std::size_t bytes() const { return m_bytes; }
  void clear();

 private:
  friend class MqttLink;
  struct Item {
    std::uint32_t end = 0;  // of its payload, in m_payloads (it begins where the last ended)
    std::uint16_t topic = 0;
    bool retain = false;
    bool acknowledged = false;
  };
  std::string_view payload(std::size_t item) const {
    const std::uint32_t begin = item == 0 ? 0 : m_items[item - 1].end;
    return std::string_view(m_payloads).substr(begin, m_items[item].end - begin);
  }
  // Keeps the first `count` messages, of `bytes` as bytes() counts them.
  void keep(std::size_t count, std::size_t bytes);

  std::string m_payloads;
  std::vector<Item> m_items;
  std::size_t m_bytes = 0;
  std::uint64_t m_first = 0;  // in the link's queue: the number of its first message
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
  // Messages in flight at once. libmosquitto walks its list of them at each message sent and
  // at each acknowledgement, so that a larger window costs more than it saves; a smaller one
  // waits for the broker more often (a replay to a broker on the same host costs least at
  // 128 to 512).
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

  // The topic `name`, for blocks' messages; named before start().
  MqttTopic topic(const std::string& name);
  // Starts the thread, which connects to the broker `setting` names as client `client_id`,
  // with `password` (empty: none), its will `will` (a retained message). False with `error`
  // set when it cannot start (a program built without libmosquitto).
  bool start(const MqttSetting& setting, const std::string& client_id, const std::string& password,
             const MqttMessage& will, std::string& error);
  // Takes the block's messages, queued after every message sent before them; those that find
  // the queue full are dropped (and counted). The block is left empty, for the next.
  void send(MqttBlock& block);
  // The messages that go out first on every connection; now too when connected, unless
  // `at_once` is false (fewer of them than before, say).
  void set_session(std::vector<MqttMessage> messages, bool at_once = true);
  // Waits for the broker to acknowledge every message, as long as it goes on acknowledging
  // them: up to `patience` after it was asked, or after the last acknowledgement. Then ends the
  // connection and the thread.
  MqttSummary finish(std::chrono::milliseconds patience);
  std::vector<std::string> take_notices();

 private:
  struct Client;
  struct InFlight {
    int mid = 0;
    std::uint64_t number = 0;  // the message's, in the order sent
  };
  using Clock = std::chrono::steady_clock;

  // What the program's thread hands in, under m_mutex.
  struct Inbox {
    std::vector<MqttBlock> blocks;
    std::vector<MqttBlock> spent;  // acknowledged blocks, their memory kept for the next
    std::vector<MqttMessage> session;
    bool session_changed = false;
    bool session_at_once = false;
    bool finishing = false;
    Clock::time_point deadline{};
    std::chrono::milliseconds patience{};
    std::vector<std::string> notices;
    std::size_t bytes = 0;  // queued, in the inbox and the link's queue
    std::uint64_t dropped = 0;
    bool asleep = false;  // the link's thread waits in poll()
    bool woken = false;   // and has been woken
  };

  void run();
  // Takes in what the program's thread handed over.
  void take_inbox();
  // Wakes the link's thread when it sleeps; unlocks.
  void wake(std::unique_lock<std::mutex>& lock);
  void connect();
  void drop_connection(const std::string& why);
  void pump();
  void publish_waiting(::mosquitto* handle);
  void acknowledged(int mid);
  void acknowledge(std::uint64_t number);
  void notice(const std::string& line);

  MqttSetting m_setting;
  std::string m_client_id;
  std::string m_password;
  MqttMessage m_will;
  std::vector<std::string> m_topics;  // named before the thread starts, read by it

  std::mutex m_mutex;
  Inbox m_inbox;

  // The link's thread's own.
  std::deque<MqttBlock> m_queue;
  std::size_t m_front = 0;     // the front block's first message not acknowledged
  std::uint64_t m_queued = 0;  // messages in the queue, not acknowledged
  std::uint64_t m_next_number = 1;
  std::size_t m_send_block = 0;      // the next message to publish on this connection: its block
  std::size_t m_send_item = 0;       // and its place in it
  std::deque<InFlight> m_in_flight;  // in the order published
  std::vector<MqttMessage> m_session;
  bool m_session_sent = false;
  std::vector<int> m_session_mids;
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
  std::chrono::milliseconds m_patience{};
  bool m_last_try = false;  // the end found the broker out of reach: one more try, no wait
  bool m_last_try_made = false;
  std::uint64_t m_acknowledged = 0;

  int m_wake_fd = -1;
  std::thread m_thread;
  MqttSummary m_summary;  // once the thread is done
};

}  // namespace app
