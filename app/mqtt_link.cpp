#include "app/mqtt_link.h"

#include <algorithm>
#include <limits>
#include <new>

#ifdef QX_HAVE_MOSQUITTO
#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "lines/signal_free_thread.h"
#endif

namespace app {

void MqttBlock::add(MqttTopic topic, std::string_view payload, bool retain) {
  if (payload.size() > std::numeric_limits<std::uint32_t>::max() - m_payloads.size()) {
    throw std::bad_alloc();
  }
  m_payloads.append(payload);
  try {
    m_items.push_back(
        Item{static_cast<std::uint32_t>(m_payloads.size()), topic.index, retain, false});
  } catch (...) {
    m_payloads.resize(m_payloads.size() - payload.size());
    throw;
  }
  m_bytes += topic.size + payload.size();
}

void MqttBlock::clear() {
  m_payloads.clear();
  m_items.clear();
  m_bytes = 0;
  m_first = 0;
}

void MqttBlock::keep(std::size_t count, std::size_t bytes) {
  m_items.resize(count);
  m_payloads.resize(count == 0 ? 0 : m_items[count - 1].end);
  m_bytes = bytes;
}

MqttTopic MqttLink::topic(const std::string& name) {
  m_topics.push_back(name);
  return MqttTopic{static_cast<std::uint16_t>(m_topics.size() - 1),
                   static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), 0xffff))};
}

#ifdef QX_HAVE_MOSQUITTO
namespace {

// Spent blocks kept for the program's thread to fill again.
constexpr std::size_t kSpentKept = 4;

// What a libmosquitto result says, in words (without the full stop some of them end with).
std::string why_of(int rc) {
  std::string why = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
  if (!why.empty() && why.back() == '.') why.pop_back();
  return why;
}

MqttLink* link_of(void* object) {
  return static_cast<MqttLink*>(object);
}

}  // namespace

// One connection's client: a connection that is dropped takes its client with it, so that
// libmosquitto holds nothing of an earlier connection (what was not acknowledged is the
// link's, and goes out again on the next).
struct MqttLink::Client {
  mosquitto* handle = nullptr;
  bool lost = false;     // the connection went (its callback, inside libmosquitto's calls)
  bool refused = false;  // the broker refused it
  ~Client() {
    if (handle != nullptr) mosquitto_destroy(handle);
  }
};

MqttLink::MqttLink() = default;

MqttLink::~MqttLink() {
  if (m_thread.joinable()) finish(std::chrono::milliseconds(0));
  if (m_wake_fd >= 0) ::close(m_wake_fd);
}

bool MqttLink::start(const MqttSetting& setting, const std::string& client_id,
                     const std::string& password, const MqttMessage& will, std::string& error) {
  static const int initialised = mosquitto_lib_init();
  if (initialised != MOSQ_ERR_SUCCESS) {
    error = "QX_MQTT: libmosquitto cannot start: " + why_of(initialised);
    return false;
  }
  m_setting = setting;
  m_client_id = client_id;
  m_password = password;
  m_will = will;
  m_inbox.spent.reserve(kSpentKept);
  m_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_wake_fd < 0) {
    error = std::string("QX_MQTT: ") + std::strerror(errno);
    return false;
  }
  try {
    m_thread = lines::signal_free_thread(&MqttLink::run, this);
  } catch (const std::system_error& failure) {
    error = std::string("QX_MQTT: cannot start its thread: ") + failure.what();
    return false;
  }
  return true;
}

// --- The program's thread ---

void MqttLink::wake(std::unique_lock<std::mutex>& lock) {
  // Only a thread that sleeps is woken, once: a burst of messages costs one wake-up.
  const bool asleep = m_inbox.asleep && !m_inbox.woken;
  m_inbox.woken = m_inbox.woken || asleep;
  lock.unlock();
  if (!asleep) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_wake_fd, &one, sizeof one);
}

void MqttLink::send(MqttBlock& block) {
  if (block.empty()) return;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_inbox.bytes + block.bytes() > kMaxQueued) {
    // As many as find room, in order; the rest are dropped.
    std::size_t kept = 0;
    std::size_t bytes = 0;
    for (; kept < block.count(); ++kept) {
      const std::size_t size =
          m_topics[block.m_items[kept].topic].size() + block.payload(kept).size();
      if (m_inbox.bytes + bytes + size > kMaxQueued) break;
      bytes += size;
    }
    m_inbox.dropped += block.count() - kept;
    block.keep(kept, bytes);
    if (block.empty()) return;
  }
  m_inbox.blocks.push_back(std::move(block));
  m_inbox.bytes += m_inbox.blocks.back().bytes();
  if (m_inbox.spent.empty()) {
    block = MqttBlock();
  } else {
    block = std::move(m_inbox.spent.back());
    m_inbox.spent.pop_back();
  }
  wake(lock);
}

void MqttLink::set_session(std::vector<MqttMessage> messages, bool at_once) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_inbox.session = std::move(messages);
  // A session handed in to go out at once still does when another comes before it is taken.
  m_inbox.session_at_once = (m_inbox.session_changed && m_inbox.session_at_once) || at_once;
  m_inbox.session_changed = true;
  wake(lock);
}

MqttSummary MqttLink::finish(std::chrono::milliseconds patience) {
  if (m_thread.joinable()) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_inbox.finishing = true;
    m_inbox.deadline = Clock::now() + patience;
    m_inbox.patience = patience;
    wake(lock);
    m_thread.join();
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  MqttSummary summary = m_summary;
  summary.dropped = m_inbox.dropped;
  return summary;
}

std::vector<std::string> MqttLink::take_notices() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> notices;
  notices.swap(m_inbox.notices);
  return notices;
}

// --- The link's thread ---

void MqttLink::notice(const std::string& line) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_inbox.notices.push_back("QX_MQTT: " + line);
}

void MqttLink::take_inbox() {
  std::vector<MqttBlock> blocks;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    blocks.swap(m_inbox.blocks);
    if (m_inbox.session_changed) {
      m_session = std::move(m_inbox.session);
      m_inbox.session_changed = false;
      if (m_inbox.session_at_once) m_session_sent = false;
    }
    if (m_inbox.finishing && !m_finishing) {
      m_finishing = true;
      m_deadline = m_inbox.deadline;
      m_patience = m_inbox.patience;
      // A broker out of reach is tried once more, whatever the backoff says, and not waited
      // for when that fails.
      m_last_try = !m_client;
      if (!m_client) m_next_attempt = Clock::now();
    }
  }
  for (MqttBlock& block : blocks) {
    block.m_first = m_next_number;
    m_next_number += block.count();
    m_queued += block.count();
    m_queue.push_back(std::move(block));
  }
}

void MqttLink::connect() {
  auto client = std::make_unique<Client>();
  client->handle = mosquitto_new(m_client_id.c_str(), true, this);
  if (client->handle == nullptr) {
    m_last_failure = std::strerror(errno);
    drop_connection(m_last_failure);
    return;
  }
  mosquitto* handle = client->handle;
  mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // The link keeps its own window of messages in flight, and makes its own segments (pump()):
  // a key goes out as soon as it is handed over, never held back for an acknowledgement.
  mosquitto_int_option(handle, MOSQ_OPT_SEND_MAXIMUM, static_cast<int>(kInFlight));
  mosquitto_int_option(handle, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_connect_callback_set(handle, [](mosquitto*, void* object, int rc) {
    MqttLink* link = link_of(object);
    if (rc != 0) {
      link->m_last_failure =
          std::string("it refused the connection: ") + mosquitto_connack_string(rc);
      link->m_client->refused = true;
      return;
    }
    link->m_connected = true;
    link->m_session_sent = false;
    link->m_retry = kFirstRetry;
    if (link->m_said_lost) {
      link->notice("connected to the broker at " + link->m_setting.broker() + " again; " +
                   std::to_string(link->m_queued) + " messages waited for it");
    } else if (link->m_said_unreachable && !link->m_ever_connected) {
      link->notice("connected to the broker at " + link->m_setting.broker());
    }
    link->m_said_lost = false;
    link->m_ever_connected = true;
  });
  mosquitto_disconnect_callback_set(
      handle, [](mosquitto*, void* object, int) { link_of(object)->m_client->lost = true; });
  mosquitto_publish_callback_set(
      handle, [](mosquitto*, void* object, int mid) { link_of(object)->acknowledged(mid); });
  if (!m_setting.user.empty()) {
    mosquitto_username_pw_set(handle, m_setting.user.c_str(),
                              m_password.empty() ? nullptr : m_password.c_str());
  }
  if (m_setting.tls) {
    if (!m_setting.ca_file.empty()) {
      mosquitto_tls_set(handle, m_setting.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
    } else {
      mosquitto_int_option(handle, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
  }
  mosquitto_will_set(handle, m_will.topic.c_str(), static_cast<int>(m_will.payload.size()),
                     m_will.payload.data(), 1, m_will.retain);
  m_client = std::move(client);
  m_attempt_began = Clock::now();
  // The name is looked up here, which may take a while; the program's thread goes on handing
  // messages in meanwhile.
  const int rc =
      mosquitto_connect_async(handle, m_setting.host.c_str(), m_setting.port, kKeepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    m_last_failure = why_of(rc);
    drop_connection(m_last_failure);
  }
}

void MqttLink::drop_connection(const std::string& why) {
  const bool was_connected = m_connected;
  m_client.reset();
  m_connected = false;
  // What was in flight goes out again, in order, on the next connection.
  m_in_flight.clear();
  m_session_mids.clear();
  m_send_block = 0;
  m_send_item = m_front;
  m_next_attempt = Clock::now() + m_retry;
  m_retry = std::min(m_retry * 2, std::chrono::seconds(kLastRetry));
  if (was_connected && !m_said_lost) {
    m_said_lost = true;
    notice("the connection to the broker at " + m_setting.broker() + " was lost (" + why +
           "); messages wait for it, and it is tried again every 1 to 30 s");
  } else if (!m_ever_connected && !m_said_unreachable) {
    m_said_unreachable = true;
    notice("cannot reach the broker at " + m_setting.broker() + ": " + why +
           "; messages wait for it (up to " + std::to_string(kMaxQueued >> 20) +
           " MiB), and it is tried again every 1 to 30 s");
  }
}

void MqttLink::pump() {
  const bool unsent =
      m_send_block < m_queue.size() &&
      (m_send_block + 1 < m_queue.size() || m_send_item < m_queue[m_send_block].count());
  if (m_session_sent && !(unsent && m_in_flight.size() < kInFlight)) return;
  mosquitto* handle = m_client->handle;
  // The messages go out in as few segments as the socket makes of them: held back while
  // they are handed to it, one write each, and let go at the end.
  const int socket = mosquitto_socket(handle);
  const int cork = 1;
  if (socket >= 0) ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
  publish_waiting(handle);
  const int uncork = 0;
  if (socket >= 0) ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &uncork, sizeof uncork);
}

void MqttLink::publish_waiting(mosquitto* handle) {
  if (!m_session_sent) {
    m_session_sent = true;
    for (const MqttMessage& message : m_session) {
      int mid = 0;
      if (mosquitto_publish(handle, &mid, message.topic.c_str(),
                            static_cast<int>(message.payload.size()), message.payload.data(), 1,
                            message.retain) == MOSQ_ERR_SUCCESS) {
        m_session_mids.push_back(mid);
      }
    }
  }
  while (m_in_flight.size() < kInFlight && m_send_block < m_queue.size()) {
    const MqttBlock& block = m_queue[m_send_block];
    if (m_send_item >= block.count()) {
      ++m_send_block;
      m_send_item = 0;
      continue;
    }
    const std::size_t item = m_send_item++;
    const MqttBlock::Item& entry = block.m_items[item];
    if (entry.acknowledged) continue;
    const std::string_view payload = block.payload(item);
    int mid = 0;
    const int rc =
        mosquitto_publish(handle, &mid, m_topics[entry.topic].c_str(),
                          static_cast<int>(payload.size()), payload.data(), 1, entry.retain);
    if (rc != MOSQ_ERR_SUCCESS) {
      m_client->lost = true;
      m_last_failure = why_of(rc);
      return;
    }
    m_in_flight.push_back(InFlight{mid, block.m_first + item});
  }
}

void MqttLink::acknowledged(int mid) {
  // The broker acknowledges in the order it was sent to: the oldest in flight, nearly always.
  auto found = m_in_flight.begin();
  if (found == m_in_flight.end() || found->mid != mid) {
    const auto session = std::find(m_session_mids.begin(), m_session_mids.end(), mid);
    if (session != m_session_mids.end()) {
      m_session_mids.erase(session);
      return;
    }
    found = std::find_if(m_in_flight.begin(), m_in_flight.end(),
                         [mid](const InFlight& flight) { return flight.mid == mid; });
    if (found == m_in_flight.end()) return;
  }
  const std::uint64_t number = found->number;
  m_in_flight.erase(found);
  acknowledge(number);
}

void MqttLink::acknowledge(std::uint64_t number) {
  for (MqttBlock& block : m_queue) {
    if (number < block.m_first) return;  // left the queue already
    if (number - block.m_first < block.count()) {
      block.m_items[number - block.m_first].acknowledged = true;
      break;
    }
  }
  // The queue's front, as far as it is acknowledged.
  while (!m_queue.empty()) {
    MqttBlock& front = m_queue.front();
    while (m_front < front.count() && front.m_items[m_front].acknowledged) {
      ++m_front;
      --m_queued;
      ++m_acknowledged;
    }
    if (m_front < front.count()) break;
    MqttBlock spent = std::move(front);
    m_queue.pop_front();
    m_front = 0;
    if (m_send_block > 0) {
      --m_send_block;
    } else {
      m_send_item = 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inbox.bytes -= spent.bytes();
    if (m_inbox.spent.size() < kSpentKept) {
      spent.clear();
      m_inbox.spent.push_back(std::move(spent));
    }
  }
}

void MqttLink::run() {
  for (;;) {
    take_inbox();
    const Clock::time_point now = Clock::now();
    if (!m_client && now >= m_next_attempt && !(m_finishing && m_last_try_made)) {
      m_last_try_made = m_finishing;
      connect();
    }
    if (m_client && !m_connected && now - m_attempt_began > kConnectPatience) {
      m_last_failure = "no answer within " + std::to_string(kConnectPatience.count()) + " s";
      drop_connection(m_last_failure);
    }
    if (m_client && m_connected) pump();
    if (m_finishing && (m_queue.empty() || now >= m_deadline || (m_last_try && !m_client))) {
      break;
    }

    // Up to the next thing to do: a message handed in, the broker's word, a retry, the
    // connection's patience, the end's deadline, and at least once a second for the
    // connection's keep-alive.
    Clock::time_point until = now + std::chrono::seconds(1);
    if (!m_client) until = std::min(until, m_next_attempt);
    if (m_finishing) until = std::min(until, m_deadline);
    pollfd ready[2] = {{m_wake_fd, POLLIN, 0}, {-1, 0, 0}};
    mosquitto* handle = m_client ? m_client->handle : nullptr;
    const int socket = handle != nullptr ? mosquitto_socket(handle) : -1;
    if (socket >= 0) {
      ready[1].fd = socket;
      ready[1].events = static_cast<short>(POLLIN | (mosquitto_want_write(handle) ? POLLOUT : 0));
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // What came in since it was taken is taken now, without a sleep.
      if (!m_inbox.blocks.empty() || m_inbox.session_changed || m_inbox.finishing != m_finishing) {
        until = now;
      }
      m_inbox.asleep = true;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    ::poll(ready, socket >= 0 ? 2 : 1, static_cast<int>(std::max<long long>(0, wait.count())));
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_inbox.asleep = false;
      m_inbox.woken = false;
    }
    if (ready[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(m_wake_fd, &count, sizeof count);
    }
    if (!m_client) continue;
    int rc = MOSQ_ERR_SUCCESS;
    if (socket < 0) {
      rc = MOSQ_ERR_NO_CONN;
    } else {
      if ((ready[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const std::uint64_t before = m_acknowledged;
        rc = mosquitto_loop_read(handle, 1);
        // At the end, a broker that goes on acknowledging is waited for.
        if (m_finishing && m_acknowledged != before) {
          m_deadline = std::max(m_deadline, Clock::now() + m_patience);
        }
      }
      if (rc == MOSQ_ERR_SUCCESS && (ready[1].revents & POLLOUT) != 0) {
        rc = mosquitto_loop_write(handle, 1);
      }
      if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(handle);
    }
    if (rc != MOSQ_ERR_SUCCESS || m_client->lost || m_client->refused) {
      if (!m_client->refused && rc != MOSQ_ERR_SUCCESS) m_last_failure = why_of(rc);
      if (!m_client->refused && rc == MOSQ_ERR_SUCCESS) m_last_failure = "the connection closed";
      drop_connection(m_last_failure);
    }
  }
  // The end: a connection still there is closed as it should be (the broker keeps the status
  // published last, not the will).
  if (m_client && m_connected) {
    mosquitto_disconnect(m_client->handle);
    mosquitto_loop_write(m_client->handle, 1);
  }
  m_client.reset();
  m_summary.sent = m_acknowledged;
  m_summary.unsent = m_queued;
  if (m_summary.unsent > 0) {
    m_summary.why = m_connected || m_last_failure.empty()
                        ? "the broker did not acknowledge them in time"
                        : "the broker could not be reached: " + m_last_failure;
  }
}

#else  // no libmosquitto: the link cannot start, and says why

struct MqttLink::Client {};
MqttLink::MqttLink() = default;
MqttLink::~MqttLink() = default;
bool MqttLink::start(const MqttSetting&, const std::string&, const std::string&, const MqttMessage&,
                     std::string& error) {
  error =
      "QX_MQTT: this qx_read was built without libmosquitto (install libmosquitto-dev and "
      "build it again)";
  return false;
}
void MqttLink::send(MqttBlock& block) {
  block.clear();
}
void MqttLink::set_session(std::vector<MqttMessage>, bool) {}
MqttSummary MqttLink::finish(std::chrono::milliseconds) {
  return {};
}
std::vector<std::string> MqttLink::take_notices() {
  return {};
}
#endif

}  // namespace app
