// QX_MQTT's cost and latency, against a mosquitto broker of the benchmark's own on a free
// loopback port (needs mosquitto; skipped without it or without libmosquitto):
//   - the hour's replay (the replay benchmark's recording) with QX_MQTT and without, as whole
//     qx_read processes in turn, their CPU time (of every thread) from the kernel's account:
//     the medians and their ratio;
//   - on the rig (the line played by the benchmark itself, bench/rig_player.h), a key's
//     latency from its frame's end to a subscriber of TOPIC/key on the same host, with the
//     host idle and with a busy loop on every core: the median and the 99th percentile.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

constexpr int kReplays = 7;  // of each kind, in turn
constexpr int kFrames = 120;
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

// CPU seconds (user and system, every thread) of qx_read run to its end with `settings`.
double cpu_of_run(const std::vector<std::string>& settings) {
  const pid_t child = qx_bench::spawn(qx_bench::program_beside("qx_read"),
                                      {"/tmp/qx_mqtt_bench_out.txt"}, settings, -1, -1);
  if (child < 0) return -1;
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_HourReplayWithMqtt(benchmark::State& state) {
  const std::string hour = hour_recording();
  Broker broker;
  if (hour.empty() || !broker.running()) {
    state.SkipWithError(hour.empty() ? "cannot write the recording" : "no mosquitto broker");
    return;
  }
  std::vector<double> plain;
  std::vector<double> published;
  for (auto _ : state) {
    for (int run = 0; run < kReplays; ++run) {
      plain.push_back(cpu_of_run({"QX_LINE=vcd:" + hour}));
      published.push_back(cpu_of_run({"QX_LINE=vcd:" + hour, "QX_MQTT=" + broker.url("qx/bench")}));
    }
  }
  std::remove("/tmp/qx_mqtt_bench_out.txt");
  for (const double cpu : plain) {
    if (cpu < 0) return state.SkipWithError("a replay failed");
  }
  for (const double cpu : published) {
    if (cpu < 0) return state.SkipWithError("a replay with QX_MQTT failed");
  }
  state.counters["plain_cpu_s"] = percentile(plain, 0.5);
  state.counters["mqtt_cpu_s"] = percentile(published, 0.5);
  state.counters["ratio"] = percentile(published, 0.5) / percentile(plain, 0.5);
}
BENCHMARK(BM_HourReplayWithMqtt)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A subscriber of the benchmark's own, in this process: each message's arrival stamped.
class Subscriber {
 public:
  Subscriber(int port, const std::string& topic) {
    m_client = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(m_client,
                                   [](mosquitto*, void* object, const mosquitto_message*) {
                                     auto* self = static_cast<Subscriber*>(object);
                                     const std::int64_t at = now_ns();
                                     std::lock_guard<std::mutex> lock(self->m_mutex);
                                     self->m_arrivals.push_back(at);
                                   });
    mosquitto_subscribe_callback_set(m_client, [](mosquitto*, void* object, int, int, const int*) {
      static_cast<Subscriber*>(object)->m_subscribed = true;
    });
    if (mosquitto_connect(m_client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return;
    mosquitto_subscribe(m_client, nullptr, topic.c_str(), 0);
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
  std::vector<std::int64_t> arrivals() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrivals;
  }

 private:
  mosquitto* m_client = nullptr;
  volatile bool m_subscribed = false;
  std::mutex m_mutex;
  std::vector<std::int64_t> m_arrivals;
};

enum class Host { idle, busy };

void key_latency(benchmark::State& state, Host host) {
  mosquitto_lib_init();
  Broker broker;
  if (!broker.running()) return state.SkipWithError("no mosquitto broker");
  Subscriber subscriber(broker.port(), "qx/latency/key");
  if (!subscriber.subscribed()) return state.SkipWithError("the subscriber did not subscribe");
  std::vector<double> ms;
  for (auto _ : state) {
    const std::string path = "/dev/shm/qx_mqtt_latency_" + std::to_string(getpid());
    std::string error;
    std::unique_ptr<lines::SharedLineWriter> line =
        lines::SharedLineWriter::create(path, 1, lines::SharedLineWriter::kDefaultCapacity, error);
    if (!line) return state.SkipWithError(error.c_str());
    int keyboard[2];
    if (pipe(keyboard) != 0) return state.SkipWithError("no pipe");
    const pid_t reader =
        qx_bench::spawn(qx_bench::program_beside("qx_read"), {"/tmp/qx_mqtt_latency_out.txt"},
                        {"QX_LINE=shm:" + path, "QX_MQTT=" + broker.url("qx/latency"),
                         "QX_MQTT_DISCOVERY=off", "QX_REALTIME=off"},
                        keyboard[0], -1);
    close(keyboard[0]);
    std::vector<std::int64_t> ends;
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
    const std::vector<std::int64_t> arrived = subscriber.arrivals();
    if (arrived.size() != ends.size()) {
      return state.SkipWithError("not every key arrived on the broker");
    }
    for (std::size_t i = 0; i < ends.size(); ++i) {
      ms.push_back(static_cast<double>(arrived[i] - ends[i]) / 1e6);
    }
  }
  state.counters["keys"] = static_cast<double>(ms.size());
  state.counters["median_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["worst_ms"] = percentile(ms, 1.0);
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
