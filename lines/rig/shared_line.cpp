#include "lines/rig/shared_line.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <vector>

namespace lines {
namespace {

// The file: the header, then `capacity` entries. The writer owns `head`, `finished`,
// `end_ns`, `horizon_ns` and `sequence`; the reader owns `tail` and moves `reader` from none
// to attached to detached. An entry is written whole before `head` is moved past it
// (release), and read only after `head` is seen past it (acquire); it is rewritten only
// after `tail` has moved past it. The horizon is stored after the changes it covers, and the
// reader loads it before `head`, so a horizon seen never runs ahead of a change not seen.
// `sequence` counts the writer's stores; a reader at the horizon waits on it (a futex).
// An attached reader holds a shared lock (flock) on the file, taken before it attaches: a
// writer that can lock the file alone while `reader` says attached knows the reader's process
// has ended without detaching.
constexpr char kMagic[8] = {'Q', 'X', 'L', 'I', 'N', 'E', '\r', '\n'};
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kMaxCapacity = 1u << 24;
constexpr std::uint32_t kFinished = 1;
constexpr std::uint32_t kFinishedDamaged = 2;
// A reader looks at the file itself this often at most while it waits: a cut file shows at
// once as a fault (the SIGBUS guard), and a writer that finds its file cut or replaced says so
// as it finishes; the look is for the rest (a writer gone, or one that never looks), so that
// a wake-up costs no system call.
constexpr std::uint64_t kLookAtFileEveryNs = 250'000'000;

struct Header {
  char magic[8];
  std::uint32_t version;
  std::uint32_t capacity;
  std::uint32_t writer_pid;
  std::uint8_t initial_level;
  std::uint8_t reserved0[43];
  // The writer's cache line.
  alignas(64) std::uint64_t head;  // changes published
  std::uint32_t finished;          // once the last change is published and end_ns is set:
                                   // kFinished, or kFinishedDamaged when the writer found
                                   // its file cut or replaced
  std::uint32_t sequence;          // the writer's stores so far: the futex a reader waits on
  std::uint64_t end_ns;
  std::uint64_t horizon_ns;  // every change stamped up to this has been published
  std::uint8_t reserved2[32];
  // The reader's cache line.
  alignas(64) std::uint64_t tail;  // changes taken
  std::uint32_t reader;            // SharedLineReader
  std::uint32_t reserved3;
  // A waiting reader that has nothing to do before the horizon reaches this is woken by a
  // horizon only from there on (by a change at once); 0: by every one. (A writer that does not
  // know it wakes the reader at every horizon, as before.)
  std::uint64_t wake_ns;
  std::uint8_t reserved4[40];
};

struct Entry {
  std::uint64_t ns;
  std::uint8_t level;
  std::uint8_t reserved[7];
};

static_assert(sizeof(Header) == 192);
static_assert(offsetof(Header, capacity) == 12);
static_assert(offsetof(Header, initial_level) == 20);
static_assert(offsetof(Header, head) == 64);
static_assert(offsetof(Header, finished) == 72);
static_assert(offsetof(Header, sequence) == 76);
static_assert(offsetof(Header, end_ns) == 80);
static_assert(offsetof(Header, horizon_ns) == 88);
static_assert(offsetof(Header, tail) == 128);
static_assert(offsetof(Header, reader) == 136);
static_assert(offsetof(Header, wake_ns) == 144);
static_assert(sizeof(Entry) == 16);
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);

std::size_t file_bytes(std::uint32_t capacity) {
  return sizeof(Header) + static_cast<std::size_t>(capacity) * sizeof(Entry);
}

bool power_of_two(std::uint32_t n) {
  return n != 0 && (n & (n - 1)) == 0;
}

std::atomic_ref<std::uint64_t> atomic(std::uint64_t& word) {
  return std::atomic_ref<std::uint64_t>(word);
}
std::atomic_ref<std::uint32_t> atomic(std::uint32_t& word) {
  return std::atomic_ref<std::uint32_t>(word);
}

std::string reason(int error_number) {
  return std::strerror(error_number);
}

// The futex on a word of the shared file (not private: two processes share it).
void futex_wait(std::uint32_t* word, std::uint32_t seen, std::uint64_t timeout_ns) {
  const timespec timeout{static_cast<time_t>(timeout_ns / 1'000'000'000),
                         static_cast<long>(timeout_ns % 1'000'000'000)};
  syscall(SYS_futex, word, FUTEX_WAIT, seen, &timeout, nullptr, 0);  // woken, timed out, EINTR
}
void futex_wake(std::uint32_t* word) {
  syscall(SYS_futex, word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

// The mappings of line files in this process, for the SIGBUS handler: a file shrunk under its
// mapping (truncate(1) on it) makes an access past its new end fault. The handler puts zeros
// in the mapping's place and marks it, the access goes on, and the line's owner finds the
// mark and ends the line with a message instead of the process ending.
struct GuardSlot {
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::size_t> bytes{0};
  std::atomic<bool> faulted{false};
};
constexpr std::size_t kGuardSlots = 16;
GuardSlot g_guard_slots[kGuardSlots];
struct sigaction g_bus_before {};
std::atomic<bool> g_bus_handled{false};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);

void on_bus_error(int, siginfo_t* info, void*) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (GuardSlot& slot : g_guard_slots) {
    const std::uintptr_t start = slot.start.load();
    const std::size_t bytes = slot.bytes.load();
    if (start != 0 && at >= start && at - start < bytes) {
      mmap(reinterpret_cast<void*>(start), bytes, PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      slot.faulted.store(true);
      return;
    }
  }
  // No line's: the access faults again and meets what would have met it without this.
  sigaction(SIGBUS, &g_bus_before, nullptr);
}

// A line file's mapping, watched: its file must keep its size and stay at its path.
class GuardedFile {
 public:
  GuardedFile(std::string path, int fd, void* map, std::size_t bytes)
      : m_path(std::move(path)), m_fd(fd), m_bytes(bytes) {
    struct stat status {};
    if (fstat(fd, &status) == 0) {
      m_device = status.st_dev;
      m_inode = status.st_ino;
    }
    if (!g_bus_handled.exchange(true)) {
      struct sigaction action {};
      action.sa_sigaction = on_bus_error;
      action.sa_flags = SA_SIGINFO;
      sigemptyset(&action.sa_mask);
      sigaction(SIGBUS, &action, &g_bus_before);
    }
    for (GuardSlot& slot : g_guard_slots) {
      std::uintptr_t none = 0;
      slot.bytes.store(bytes);
      slot.faulted.store(false);
      if (slot.start.compare_exchange_strong(none, reinterpret_cast<std::uintptr_t>(map))) {
        m_slot = &slot;
        break;
      }
    }
  }
  ~GuardedFile() {
    if (m_slot != nullptr) m_slot->start.store(0);
    close(m_fd);
  }
  GuardedFile(const GuardedFile&) = delete;
  GuardedFile& operator=(const GuardedFile&) = delete;

  // An access has found the file shorter than its mapping (cheap: no system call).
  bool faulted() const { return m_slot != nullptr && m_slot->faulted.load(); }
  // Why the file can no longer be used (one line naming it), or empty while it is whole;
  // without `at_path`, only a file that shrank (another at its path may be a line made
  // anew after this one was done with).
  std::string damage(bool at_path = true) const {
    struct stat status {};
    if (fstat(m_fd, &status) == 0 &&
        (faulted() || static_cast<std::size_t>(status.st_size) < m_bytes)) {
      return m_path + ": the line's file shrank to " + std::to_string(status.st_size) +
             " bytes while in use (its ring takes " + std::to_string(m_bytes) + ")";
    }
    if (faulted()) return m_path + ": the line's file shrank while in use";
    if (at_path && stat(m_path.c_str(), &status) == 0 &&
        (status.st_dev != m_device || status.st_ino != m_inode)) {
      return m_path + ": the line's file was replaced while in use";
    }
    return {};
  }
  // No other open file holds a lock on this one (a system call); false when that cannot be
  // told.
  bool unlocked() const {
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) return false;
    flock(m_fd, LOCK_UN);
    return true;
  }
  // The file is still the one at its path.
  bool at_path() const {
    struct stat status {};
    return stat(m_path.c_str(), &status) == 0 && status.st_dev == m_device &&
           status.st_ino == m_inode;
  }

 private:
  std::string m_path;
  int m_fd;
  std::size_t m_bytes;
  dev_t m_device = 0;
  ino_t m_inode = 0;
  GuardSlot* m_slot = nullptr;
};

class SharedLineSource final : public LineSource {
 public:
  SharedLineSource(std::string path, HostClock& clock, int fd, void* map, std::size_t bytes)
      : m_path(std::move(path)),
        m_guard(m_path, fd, map, bytes),
        m_clock(clock),
        m_map(map),
        m_bytes(bytes),
        m_header(static_cast<Header*>(map)),
        m_ring(reinterpret_cast<Entry*>(static_cast<char*>(map) + sizeof(Header))),
        m_mask(m_header->capacity - 1),
        m_tail(atomic(m_header->tail).load(std::memory_order_acquire)) {}

  ~SharedLineSource() override {
    atomic(m_header->reader)
        .store(static_cast<std::uint32_t>(SharedLineReader::detached), std::memory_order_release);
    munmap(m_map, m_bytes);
  }
  SharedLineSource(const SharedLineSource&) = delete;
  SharedLineSource& operator=(const SharedLineSource&) = delete;

  TimeBase time_base() const override { return TimeBase{1, 1'000'000'000}; }
  std::uint8_t initial_level() const override { return m_header->initial_level; }
  LineTiming timing() const override { return LineTiming::timestamped; }
  std::uint64_t begin() override { return m_clock.monotonic_ns(); }
  std::uint64_t horizon() const override { return m_horizon; }
  void wait(std::uint64_t timeout_ns) override {
    atomic(m_header->wake_ns).store(0);
    futex_wait(&m_header->sequence, m_sequence, timeout_ns);
  }
  // Sleeps through the horizons before `until`: the writer is asked to wake the reader only
  // at a change or from `until` on.
  void wait_for(std::uint64_t until, std::uint64_t timeout_ns) override {
    const std::uint64_t deadline = m_clock.monotonic_ns() + timeout_ns;
    // (Stored before the writer's words are looked at, as the writer stores its horizon before
    // it looks at this: one of the two sees the other's store.)
    atomic(m_header->wake_ns).store(until);
    // Woken for a horizon before `until` (by a writer that wakes the reader at every one), it
    // looks again and sleeps on.
    for (;;) {
      const std::uint32_t seen = atomic(m_header->sequence).load();
      if (m_guard.faulted() || atomic(m_header->horizon_ns).load() >= until ||
          atomic(m_header->head).load() != m_tail || atomic(m_header->finished).load() != 0) {
        return;
      }
      const std::uint64_t now = m_clock.monotonic_ns();
      if (now >= deadline) return;
      futex_wait(&m_header->sequence, seen, deadline - now);
    }
  }
  std::string name() const override { return m_path; }
  const std::string& error() const override { return m_error; }

  LineStatus next(LineEvent& event) override {
    if (!m_error.empty()) return LineStatus::error;
    // The sequence first (a change after it wakes a wait), then the horizon and `finished`
    // before `head`: once they are seen, head holds every change they cover.
    m_sequence = atomic(m_header->sequence).load(std::memory_order_acquire);
    const std::uint64_t horizon = atomic(m_header->horizon_ns).load(std::memory_order_acquire);
    const std::uint32_t finished = atomic(m_header->finished).load(std::memory_order_acquire);
    const std::uint64_t head = atomic(m_header->head).load(std::memory_order_acquire);
    if (m_guard.faulted()) return fail("");
    if (head - m_tail > m_mask + 1) return fail("the writer ran past the reader");
    if (m_tail != head) {
      const Entry entry = m_ring[m_tail & m_mask];
      if (m_guard.faulted()) return fail("");
      ++m_tail;
      atomic(m_header->tail).store(m_tail, std::memory_order_release);
      if (entry.level > 1) return fail("a change to level " + std::to_string(entry.level));
      if (entry.ns < m_last) return fail("time goes backwards");
      m_last = entry.ns;
      event = LineEvent{entry.ns, entry.level};
      return LineStatus::change;
    }
    // (Waiting, or the end, is when the file is looked at: a cut or replaced one ends the
    // line, also when the writer that found it so has finished the line and gone.)
    if (finished == 0) {
      const std::uint64_t now = m_clock.monotonic_ns();
      if (now - m_looked_at_file >= kLookAtFileEveryNs) {
        m_looked_at_file = now;
        if (const std::string damage = m_guard.damage(); !damage.empty()) return fail("");
      }
      m_horizon = std::max(m_horizon, horizon);
      return LineStatus::pending;
    }
    if (finished == kFinishedDamaged) {
      return fail("the line's file was cut or replaced while in use (its generator says so)");
    }
    if (const std::string damage = m_guard.damage(false); !damage.empty()) return fail("");
    event.time = m_header->end_ns < m_last ? m_last : m_header->end_ns;
    return LineStatus::end;
  }

 private:
  // (A file cut or replaced under the line is the fault, whatever it looked like.)
  LineStatus fail(const std::string& why) {
    const std::string damage = m_guard.damage();
    m_error = !damage.empty() ? damage : m_path + ": " + why;
    return LineStatus::error;
  }

  std::string m_path;
  GuardedFile m_guard;
  HostClock& m_clock;
  void* m_map;
  std::size_t m_bytes;
  Header* m_header;
  Entry* m_ring;
  std::uint64_t m_mask;
  std::uint64_t m_tail;
  std::uint64_t m_last = 0;
  std::uint64_t m_horizon = 0;
  std::uint32_t m_sequence = 0;
  std::uint64_t m_looked_at_file = 0;  // host time, ns
  std::string m_error;
};

}  // namespace

struct SharedLineWriter::Mapping {
  void* map;
  std::size_t bytes;
  Header* header;
  Entry* ring;
  GuardedFile guard;
};

SharedLineWriter::SharedLineWriter(std::string path, Mapping* mapping, std::uint32_t capacity)
    : m_path(std::move(path)), m_mapping(mapping), m_capacity(capacity) {}

std::unique_ptr<SharedLineWriter> SharedLineWriter::create(const std::string& path,
                                                           std::uint8_t initial_level,
                                                           std::uint32_t capacity,
                                                           std::string& error) {
  if (!power_of_two(capacity) || capacity > kMaxCapacity) {
    error =
        path + ": the ring's capacity must be a power of two up to " + std::to_string(kMaxCapacity);
    return nullptr;
  }
  // Made under a temporary name and renamed into place whole.
  std::vector<char> temporary(path.begin(), path.end());
  const char suffix[] = ".XXXXXX";
  temporary.insert(temporary.end(), suffix, suffix + sizeof suffix);
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = path + ": cannot create: " + reason(errno);
    return nullptr;
  }
  const std::size_t bytes = file_bytes(capacity);
  void* map = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
    map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  const int saved = errno;
  if (map == MAP_FAILED) {
    close(fd);
    unlink(temporary.data());
    error = path + ": cannot create: " + reason(saved);
    return nullptr;
  }
  Header* header = static_cast<Header*>(map);
  std::memcpy(header->magic, kMagic, sizeof kMagic);
  header->version = kVersion;
  header->capacity = capacity;
  header->writer_pid = static_cast<std::uint32_t>(getpid());
  header->initial_level = initial_level != 0 ? 1 : 0;
  if (rename(temporary.data(), path.c_str()) != 0) {
    const int failed = errno;
    close(fd);
    munmap(map, bytes);
    unlink(temporary.data());
    error = path + ": cannot create: " + reason(failed);
    return nullptr;
  }
  Entry* ring = reinterpret_cast<Entry*>(static_cast<char*>(map) + sizeof(Header));
  return std::unique_ptr<SharedLineWriter>(new SharedLineWriter(
      path, new Mapping{map, bytes, header, ring, {path, fd, map, bytes}}, capacity));
}

SharedLineWriter::~SharedLineWriter() {
  // (A file put in its place since is someone else's.)
  if (m_mapping->guard.at_path()) unlink(m_path.c_str());
  void* map = m_mapping->map;
  const std::size_t bytes = m_mapping->bytes;
  delete m_mapping;
  munmap(map, bytes);
}

std::string SharedLineWriter::damage() const {
  return m_mapping->guard.damage();
}

bool SharedLineWriter::publish(std::uint64_t ns, std::uint8_t level) {
  Header* header = m_mapping->header;
  const std::uint64_t tail = atomic(header->tail).load(std::memory_order_acquire);
  if (m_head - tail >= m_capacity) return false;
  Entry& entry = m_mapping->ring[m_head & (m_capacity - 1)];
  entry.ns = ns;
  entry.level = level != 0 ? 1 : 0;
  ++m_head;
  atomic(header->head).store(m_head, std::memory_order_release);
  atomic(header->sequence).fetch_add(1, std::memory_order_release);
  futex_wake(&header->sequence);
  return true;
}

void SharedLineWriter::advance(std::uint64_t ns) {
  if (ns <= m_horizon) return;
  m_horizon = ns;
  Header* header = m_mapping->header;
  atomic(header->horizon_ns).store(ns);
  atomic(header->sequence).fetch_add(1);
  // A reader that has nothing to do before a later horizon sleeps on.
  if (ns >= atomic(header->wake_ns).load()) futex_wake(&header->sequence);
}

void SharedLineWriter::finish(std::uint64_t end_ns) {
  Header* header = m_mapping->header;
  header->end_ns = end_ns;
  const bool damaged = !m_mapping->guard.damage().empty();
  atomic(header->finished).store(damaged ? kFinishedDamaged : kFinished, std::memory_order_release);
  atomic(header->sequence).fetch_add(1, std::memory_order_release);
  futex_wake(&header->sequence);
}

SharedLineReader SharedLineWriter::reader() const {
  return static_cast<SharedLineReader>(
      atomic(m_mapping->header->reader).load(std::memory_order_acquire));
}

bool SharedLineWriter::reader_died() const {
  // (A reader that closes the line says so before it lets go of the lock: one found attached
  // again once the lock is free has gone without a word.)
  return reader() == SharedLineReader::attached && m_mapping->guard.unlocked() &&
         reader() == SharedLineReader::attached;
}

std::unique_ptr<LineSource> open_shared_line(const std::string& path, HostClock& clock,
                                             std::string& error) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": cannot open: " + reason(errno) +
            (errno == ENOENT ? " (start qx_linegen first)" : "");
    return nullptr;
  }
  // The reader's lock, held until its file is closed (or its process ends).
  int locked = 0;
  do {
    locked = flock(fd, LOCK_SH);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    error = path + ": cannot lock: " + reason(errno);
    close(fd);
    return nullptr;
  }
  struct stat status {};
  void* map = MAP_FAILED;
  std::size_t bytes = 0;
  if (fstat(fd, &status) == 0 && static_cast<std::size_t>(status.st_size) >= sizeof(Header)) {
    bytes = static_cast<std::size_t>(status.st_size);
    map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  const int saved = errno;
  if (map == MAP_FAILED) {
    close(fd);
    error =
        path + (bytes == 0 ? ": not a shared line (too short)" : ": cannot map: " + reason(saved));
    return nullptr;
  }
  Header* header = static_cast<Header*>(map);
  const char* why = nullptr;
  if (std::memcmp(header->magic, kMagic, sizeof kMagic) != 0) {
    why = "not a shared line";
  } else if (header->version != kVersion) {
    why = "a shared line of another version";
  } else if (!power_of_two(header->capacity) || header->capacity > kMaxCapacity ||
             bytes < file_bytes(header->capacity)) {
    why = "a damaged shared line (bad capacity)";
  } else if (header->writer_pid != 0 && kill(static_cast<pid_t>(header->writer_pid), 0) != 0 &&
             errno == ESRCH) {
    why = "the generator that made this line is gone (start qx_linegen again)";
  } else {
    std::uint32_t expected = static_cast<std::uint32_t>(SharedLineReader::none);
    if (!atomic(header->reader)
             .compare_exchange_strong(expected,
                                      static_cast<std::uint32_t>(SharedLineReader::attached),
                                      std::memory_order_acq_rel)) {
      why = expected == static_cast<std::uint32_t>(SharedLineReader::attached)
                ? "the line already has a reader"
                : "the line has been read already (start qx_linegen again)";
    }
  }
  if (why != nullptr) {
    close(fd);
    munmap(map, bytes);
    error = path + ": " + why;
    return nullptr;
  }
  return std::make_unique<SharedLineSource>(path, clock, fd, map, bytes);
}

}  // namespace lines
