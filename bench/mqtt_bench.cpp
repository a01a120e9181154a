// QX_MQTT's cost and latency, against a mosquitto broker of the benchmark's own on a free
// loopback port (needs mosquitto; skipped without it or without libmosquitto):
//   - the hour's replay (the replay benchmark's recording) with QX_MQTT and without, as whole
//     qx_read processes in turn, their CPU time (of every thread) from the kernel's account:
//     the medians and their ratio; and beside them libmosquitto by itself, in a process of its
//     own that publishes the replay's messages (its events as QX_EVENTS writes them, and its
//     keys) as the link does and nothing else: the floor of QX_MQTT's cost through it;
//   - on the rig (the line played by the benchmark itself, bench/rig_player.h), a key's
//     latency from its frame's end to a subscriber of TOPIC/key on the same host, with the
//     host idle and with a busy loop on every core: the median and the 99th percentile; and
//     its two parts, up to the program's finding the frame over (the event's host_time) and
//     from there to the subscriber.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/mqtt_link.h"
#include "bench/rig_player.h"
#include "lines/rig/shared_line.h"
#include "lines/vcd/vcd_writer.h"
#include "tools/gen_recording.h"

#ifdef QX_HAVE_MOSQUITTO
#include <mosquitto.h>
#endif

namespace {

using qx_bench::now_ns;
using qx_bench::percentile;

#ifdef QX_HAVE_MOSQUITTO

constexpr int kReplays = 7;                       // of each kind, in turn
constexpr int kFrames = 300;                      // the 99th percentile: the third worst
constexpr std::int64_t kFrameEvery = 60'000'000;  // ns between frame starts

// The replay benchmark's hour, written when missing.
std::string hour_recording() {
  const std::string path = "/tmp/qx_replay_bench_3600s.vcd";
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return path;
  lines::VcdWriter writer;
  if (!writer.open(path, lines::TimeBase{1, 1'000'000})) return {};
  qx_tools::RecordingOptions options;
  options.seconds = 3600;
  bool ok = true;
  const std::uint64_t end = qx_tools::generate_recording(
      options,
      [&](std::uint64_t time, std::uint8_t level) { ok = ok && writer.change(time, level); });
  if (!writer.close(end) || !ok) {
    std::remove(path.c_str());
    return {};
  }
  return path;
}

int free_port() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(probe);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool open = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return open;
}

// mosquitto on 127.0.0.1 at a free port while it lives, waited for by connecting to it.
class Broker {
 public:
  Broker() : m_port(free_port()) {
    m_config = "/tmp/qx_mqtt_bench_" + std::to_string(getpid()) + ".conf";
    std::FILE* config = std::fopen(m_config.c_str(), "w");
    if (config == nullptr) return;
    std::fprintf(config, "listener %d 127.0.0.1\nallow_anonymous true\n", m_port);
    if (::geteuid() == 0) std::fprintf(config, "user root\n");
    std::fclose(config);
    m_pid = qx_bench::spawn("/usr/sbin/mosquitto", {"-c", m_config}, {}, -1, -1);
    for (int tries = 0; m_pid > 0 && tries < 500 && !accepts(m_port); ++tries) {
      qx_bench::sleep_until(now_ns() + 10'000'000);
    }
    if (m_pid > 0 && !accepts(m_port)) stop();
  }
  ~Broker() {
    stop();
    std::remove(m_config.c_str());
  }
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;
  bool running() const { return m_pid > 0; }
  std::string url(const std::string& topic) const {
    return "mqtt://127.0.0.1:" + std::to_string(m_port) + "/" + topic;
  }
  int port() const { return m_port; }

 private:
  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  int m_port;
  std::string m_config;
  pid_t m_pid = -1;
};

double cpu_seconds(const rusage& usage) {
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds (user and system, every thread) of qx_read run to its end with `settings`.
double cpu_of_run(const std::vector<std::string>& settings) {
  const pid_t child = qx_bench::spawn(qx_bench::program_beside("qx_read"),
                                      {"/tmp/qx_mqtt_bench_out.txt"}, settings, -1, -1);
  if (child < 0) return -1;
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return cpu_seconds(usage);
}

struct Message {
  std::string topic;
  std::string payload;
};

// The messages the hour's replay publishes on TOPIC/event and TOPIC/key, in order (from its
// event stream); empty when the replay fails.
std::vector<Message> messages_of(const std::string& hour, const std::string& topic) {
  const std::string events = "/tmp/qx_mqtt_bench_events.jsonl";
  std::vector<Message> messages;
  if (cpu_of_run({"QX_LINE=vcd:" + hour, "QX_EVENTS=" + events}) < 0) return messages;
  std::ifstream file(events);
  std::string line;
  while (std::getline(file, line)) {
    messages.push_back({topic + "/event", line});
    const std::string::size_type key = line.find("\"key\":\"");
    if (key != std::string::npos) {
      const std::string::size_type begin = key + 7;
      messages.push_back({topic + "/key", line.substr(begin, line.find('"', begin) - begin)});
    }
  }
  std::remove(events.c_str());
  return messages;
}

// CPU seconds of a process that publishes `messages` to the broker at `port` through
// libmosquitto alone, as the link does (QoS 1, protocol 3.1.1, TCP_NODELAY, its own poll loop,
// the link's window in flight, the socket corked while a batch is handed to it), waiting for
// every acknowledgement; -1 when it fails.
double cpu_of_libmosquitto_alone(int port, const std::vector<Message>& messages) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    struct Count {
      std::size_t acknowledged = 0;
      bool connected = false;
    } count;
    mosquitto_lib_init();
    mosquitto* client = mosquitto_new("qx_mqtt_bench_floor", true, &count);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(client, MOSQ_OPT_SEND_MAXIMUM, static_cast<int>(app::MqttLink::kInFlight));
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(client, [](mosquitto*, void* object, int rc) {
      static_cast<Count*>(object)->connected = rc == 0;
    });
    mosquitto_publish_callback_set(
        client, [](mosquitto*, void* object, int) { ++static_cast<Count*>(object)->acknowledged; });
    if (mosquitto_connect(client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) ::_exit(1);
    while (!count.connected) {
      if (mosquitto_loop(client, 1000, 1) != MOSQ_ERR_SUCCESS) ::_exit(1);
    }
    const int socket = mosquitto_socket(client);
    std::size_t sent = 0;
    while (count.acknowledged < messages.size()) {
      if (sent < messages.size() && sent - count.acknowledged < app::MqttLink::kInFlight) {
        const int on = 1;
        const int off = 0;
        ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
        for (; sent < messages.size() && sent - count.acknowledged < app::MqttLink::kInFlight;
             ++sent) {
          const Message& message = messages[sent];
          if (mosquitto_publish(client, nullptr, message.topic.c_str(),
                                static_cast<int>(message.payload.size()), message.payload.data(), 1,
                                false) != MOSQ_ERR_SUCCESS) {
            ::_exit(1);
          }
        }
        ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
      }
      pollfd ready{socket,
                   static_cast<short>(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)), 0};
      ::poll(&ready, 1, 1000);
      int rc = MOSQ_ERR_SUCCESS;
      if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) rc = mosquitto_loop_read(client, 1);
      if (rc == MOSQ_ERR_SUCCESS && (ready.revents & POLLOUT) != 0) {
        rc = mosquitto_loop_write(client, 1);
      }
      if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(client);
      if (rc != MOSQ_ERR_SUCCESS) ::_exit(1);
    }
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return cpu_seconds(usage);
}

void BM_HourReplayWithMqtt(benchmark::State& state) {
  const std::string hour = hour_recording();
  Broker broker;
  if (hour.empty() || !broker.running()) {
    state.SkipWithError(hour.empty() ? "cannot write the recording" : "no mosquitto broker");
    return;
  }
  const std::vector<Message> messages = messages_of(hour, "qx/floor");
  if (messages.empty()) return state.SkipWithError("the replay failed");
  std::vector<double> plain;
  std::vector<double> published;
  std::vector<double> alone;
  for (auto _ : state) {
    for (int run = 0; run < kReplays; ++run) {
      plain.push_back(cpu_of_run({"QX_LINE=vcd:" + hour}));
      published.push_back(cpu_of_run({"QX_LINE=vcd:" + hour, "QX_MQTT=" + broker.url("qx/bench")}));
      alone.push_back(cpu_of_libmosquitto_alone(broker.port(), messages));
    }
  }
  std::remove("/tmp/qx_mqtt_bench_out.txt");
  for (const double cpu : plain) {
    if (cpu < 0) return state.SkipWithError("a replay failed");
  }
  for (const double cpu : published) {
    if (cpu < 0) return state.SkipWithError("a replay with QX_MQTT failed");
  }
  for (const double cpu : alone) {
    if (cpu < 0) return state.SkipWithError("libmosquitto alone failed");
  }
  const double plain_cpu = percentile(plain, 0.5);
  state.counters["messages"] = static_cast<double>(messages.size());
  state.counters["plain_cpu_s"] = plain_cpu;
  state.counters["mqtt_cpu_s"] = percentile(published, 0.5);
  state.counters["ratio"] = percentile(published, 0.5) / plain_cpu;
  // libmosquitto's part alone, and the least ratio that QX_MQTT could have through it.
  state.counters["libmosquitto_cpu_s"] = percentile(alone, 0.5);
  state.counters["floor_ratio"] = (plain_cpu + percentile(alone, 0.5)) / plain_cpu;
}
BENCHMARK(BM_HourReplayWithMqtt)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A subscriber of the benchmark's own, in this process: each message of TOPIC/event and
// TOPIC/key stamped with its arrival.
class Subscriber {
 public:
  struct Arrival {
    std::int64_t at = 0;
    std::string payload;
  };

  Subscriber(int port, const std::string& topic) : m_topic(topic) {
    m_client = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(
        m_client, [](mosquitto*, void* object, const mosquitto_message* message) {
          auto* self = static_cast<Subscriber*>(object);
          const std::int64_t at = now_ns();
          const std::string name = message->topic;
          Arrival arrival{at, std::string(static_cast<const char*>(message->payload),
                                          static_cast<std::size_t>(message->payloadlen))};
          std::lock_guard<std::mutex> lock(self->m_mutex);
          if (name == self->m_topic + "/key") self->m_keys.push_back(std::move(arrival));
          if (name == self->m_topic + "/event") self->m_events.push_back(std::move(arrival));
        });
    mosquitto_subscribe_callback_set(m_client, [](mosquitto*, void* object, int, int, const int*) {
      static_cast<Subscriber*>(object)->m_subscribed = true;
    });
    if (mosquitto_connect(m_client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return;
    mosquitto_subscribe(m_client, nullptr, (topic + "/#").c_str(), 0);
    mosquitto_loop_start(m_client);
    for (int tries = 0; tries < 500 && !m_subscribed; ++tries) {
      qx_bench::sleep_until(now_ns() + 10'000'000);
    }
  }
  ~Subscriber() {
    mosquitto_disconnect(m_client);
    mosquitto_loop_stop(m_client, false);
    mosquitto_destroy(m_client);
  }
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;
  bool subscribed() const { return m_subscribed; }
  std::vector<Arrival> keys() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keys;
  }
  std::vector<Arrival> events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keys.clear();
    m_events.clear();
  }

 private:
  std::string m_topic;
  mosquitto* m_client = nullptr;
  volatile bool m_subscribed = false;
  std::mutex m_mutex;
  std::vector<Arrival> m_keys;
  std::vector<Arrival> m_events;
};

// The host time (ns since 1970) of a frame's event, its "host_time"; -1 without one.
std::int64_t host_time_of(const std::string& event) {
  const std::string::size_type at = event.find("\"host_time\":\"");
  if (at == std::string::npos) return -1;
  std::tm utc{};
  long micro = 0;
  if (std::sscanf(event.c_str() + at + 13, "%d-%d-%dT%d:%d:%d.%ldZ", &utc.tm_year, &utc.tm_mon,
                  &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &micro) != 7) {
    return -1;
  }
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return static_cast<std::int64_t>(::timegm(&utc)) * 1'000'000'000 + micro * 1000;
}

// How far the host's clock (CLOCK_REALTIME) is ahead of the monotonic clock the frames' ends
// are stamped with.
std::int64_t realtime_ahead_ns() {
  timespec real{};
  clock_gettime(CLOCK_REALTIME, &real);
  const std::int64_t monotonic = now_ns();
  return static_cast<std::int64_t>(real.tv_sec) * 1'000'000'000 + real.tv_nsec - monotonic;
}

enum class Host { idle, busy };

void key_latency(benchmark::State& state, Host host) {
  mosquitto_lib_init();
  Broker broker;
  if (!broker.running()) return state.SkipWithError("no mosquitto broker");
  Subscriber subscriber(broker.port(), "qx/latency");
  if (!subscriber.subscribed()) return state.SkipWithError("the subscriber did not subscribe");
  std::vector<double> ms;
  std::vector<double> found_ms;
  std::vector<double> published_ms;
  for (auto _ : state) {
    const std::string path = "/dev/shm/qx_mqtt_latency_" + std::to_string(getpid());
    std::string error;
    std::unique_ptr<lines::SharedLineWriter> line =
        lines::SharedLineWriter::create(path, 1, lines::SharedLineWriter::kDefaultCapacity, error);
    if (!line) return state.SkipWithError(error.c_str());
    int keyboard[2];
    if (pipe(keyboard) != 0) return state.SkipWithError("no pipe");
    subscriber.clear();
    const pid_t reader =
        qx_bench::spawn(qx_bench::program_beside("qx_read"), {"/tmp/qx_mqtt_latency_out.txt"},
                        {"QX_LINE=shm:" + path, "QX_MQTT=" + broker.url("qx/latency"),
                         "QX_MQTT_DISCOVERY=off", "QX_REALTIME=off"},
                        keyboard[0], -1);
    close(keyboard[0]);
    std::vector<std::int64_t> ends;
    const std::int64_t ahead = realtime_ahead_ns();
    {
      qx_bench::BusyCores cores(host == Host::busy);
      ends = qx_bench::play_keys(*line, kFrames, kFrameEvery);
    }
    const char esc = 27;
    (void)!write(keyboard[1], &esc, 1);
    close(keyboard[1]);
    int status = 0;
    waitpid(reader, &status, 0);
    line.reset();
    std::remove("/tmp/qx_mqtt_latency_out.txt");
    const std::vector<Subscriber::Arrival> keys = subscriber.keys();
    std::vector<std::int64_t> found;
    for (const Subscriber::Arrival& event : subscriber.events()) {
      if (event.payload.find("\"kind\":\"key\"") != std::string::npos) {
        found.push_back(host_time_of(event.payload) - ahead);
      }
    }
    if (keys.size() != ends.size() || found.size() != ends.size()) {
      return state.SkipWithError("not every key arrived on the broker");
    }
    for (std::size_t i = 0; i < ends.size(); ++i) {
      ms.push_back(static_cast<double>(keys[i].at - ends[i]) / 1e6);
      found_ms.push_back(static_cast<double>(found[i] - ends[i]) / 1e6);
      published_ms.push_back(static_cast<double>(keys[i].at - found[i]) / 1e6);
    }
  }
  state.counters["keys"] = static_cast<double>(ms.size());
  state.counters["median_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["worst_ms"] = percentile(ms, 1.0);
  // The two parts: up to the program's finding the frame over, and from there to the
  // subscriber (the link's thread, the broker, the subscriber's own thread).
  state.counters["found_p99_ms"] = percentile(found_ms, 0.99);
  state.counters["on_p99_ms"] = percentile(published_ms, 0.99);
  state.counters["on_median_ms"] = percentile(published_ms, 0.5);
}

void BM_KeyOnBrokerAfterFrameEndIdle(benchmark::State& state) {
  key_latency(state, Host::idle);
}
BENCHMARK(BM_KeyOnBrokerAfterFrameEndIdle)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_KeyOnBrokerAfterFrameEndBusy(benchmark::State& state) {
  key_latency(state, Host::busy);
}
BENCHMARK(BM_KeyOnBrokerAfterFrameEndBusy)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#else

void BM_Mqtt(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.SkipWithError("built without libmosquitto");
}
BENCHMARK(BM_Mqtt);

#endif

}  // namespace

BENCHMARK_MAIN();
