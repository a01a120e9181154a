#include "app/same_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "lines/named_path.h"

namespace app {
namespace {

// As many links as the kernel follows in one name before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Where the link `path` points (a path, a relative link's put after the link's folder); false
// with `path` as it was when it is no link.
bool link_target(const std::string& path, std::string& target) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return false;
  char text[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), text, sizeof text - 1);
  if (length <= 0) return false;
  const std::string next(text, static_cast<std::size_t>(length));
  target = next[0] == '/' ? next : folder_of(path) + "/" + next;
  return true;
}

// `path` with the links of its last part followed, while they lead somewhere: a link that
// points at nothing yet (a dangling link) stands for the file that opening it for writing
// would create. A loop is left as it is (opening it fails).
std::string followed(std::string path) {
  for (int hops = 0; hops < kMaxLinks && link_target(path, path); ++hops) {
  }
  return path;
}

// The descriptors open at the start (note_inherited_descriptors); empty before.
std::vector<bool> g_inherited;
bool g_noted = false;

// A name of digits alone as a descriptor's number; -1 when it is none.
int descriptor_number(const std::string& name) {
  if (name.empty() || name.size() > 9) return -1;
  int number = 0;
  for (const char digit : name) {
    if (digit < '0' || digit > '9') return -1;
    number = number * 10 + (digit - '0');
  }
  return number;
}

// Is `folder`, resolved, this process's folder of descriptors (/proc/PID/fd, or a thread's,
// /proc/PID/task/TID/fd)?
bool own_descriptor_folder(const std::string& folder) {
  char real[PATH_MAX];
  if (::realpath(folder.c_str(), real) == nullptr) return false;
  const std::string own = "/proc/" + std::to_string(::getpid());
  const std::string path = real;
  if (path == own + "/fd") return true;
  const std::string tasks = own + "/task/";
  if (path.compare(0, tasks.size(), tasks) != 0 || path.size() < tasks.size() + 4) return false;
  const std::string rest = path.substr(tasks.size());
  const std::size_t slash = rest.find('/');
  return slash != std::string::npos && descriptor_number(rest.substr(0, slash)) >= 0 &&
         rest.substr(slash) == "/fd";
}

// `path` resolved: its real path when it exists, else its folder's real path and its name;
// empty when the folder cannot be resolved either.
std::string resolved(const std::string& path) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) != nullptr) return real;
  const std::size_t slash = path.rfind('/');
  const std::string folder = folder_of(path);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || ::realpath(folder.c_str(), real) == nullptr) {
    return "";
  }
  const std::string base = real;
  return (base == "/" ? "" : base) + "/" + name;
}

// The recording QX_LINE replays, if it replays one.
std::string replayed_path(const LineSetting& line) {
  if (line.kind != LineKind::vcd && line.kind != LineKind::sigrok_session) return "";
  std::string path;
  std::string name;
  bool named = false;
  std::string error;
  lines::split_named_path(line.argument, path, name, named, "signal", error);
  return path;
}

// The descriptor of this process that `path` names (/dev/fd/N, /proc/self/fd/N, /dev/stdout,
// a link to one of them), or -1 when it names none.
int named_descriptor(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    const std::size_t slash = at.rfind('/');
    const int fd = descriptor_number(slash == std::string::npos ? at : at.substr(slash + 1));
    if (fd >= 0 && own_descriptor_folder(folder_of(at))) return fd;
    // (A descriptor's own entry is a link too, to its file: its folder is looked at first.)
    if (!link_target(at, at)) return -1;
  }
  return -1;
}

// The descriptor named, where a file to be written names one that was not open at the start
// (`what` and `path` name it in `error`).
bool descriptor_inherited(const std::string& what, const std::string& path, std::string& error) {
  const int fd = named_descriptor(path);
  if (fd < 0 || !g_noted) return true;
  if (static_cast<std::size_t>(fd) < g_inherited.size() && g_inherited[fd]) return true;
  const std::string number = std::to_string(fd);
  error = what + quoted_value(path, 127) + ": descriptor " + number +
          " was not open when qx_read started (open it in the shell that starts qx_read, as " +
          number + ">FILE)";
  return false;
}

}  // namespace

void note_inherited_descriptors() {
  g_inherited.clear();
  g_noted = true;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
      const int fd = descriptor_number(entry->d_name);
      if (fd < 0 || fd == own) continue;
      if (static_cast<std::size_t>(fd) >= g_inherited.size()) g_inherited.resize(fd + 1);
      g_inherited[fd] = true;
    }
    ::closedir(folder);
    return;
  }
  // Without /proc: the descriptors asked one by one, as far as a shell numbers them.
  constexpr int kShellDescriptors = 1024;
  g_inherited.resize(kShellDescriptors);
  for (int fd = 0; fd < kShellDescriptors; ++fd) g_inherited[fd] = ::fcntl(fd, F_GETFD) != -1;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  const bool first_exists = ::stat(a.c_str(), &first) == 0;
  const bool second_exists = ::stat(b.c_str(), &second) == 0;
  if (first_exists && second_exists) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  if (first_exists != second_exists) return false;
  const std::string followed_a = followed(a);
  const std::string followed_b = followed(b);
  const std::string resolved_a = resolved(followed_a);
  return !resolved_a.empty() ? resolved_a == resolved(followed_b) : followed_a == followed_b;
}

bool files_apart(const Settings& settings, const std::string& output, std::string& error) {
  const std::string replayed = replayed_path(settings.line);
  const std::string& record = settings.record_path;
  if (!output.empty() && !descriptor_inherited("the output file ", output, error)) return false;
  if (!record.empty() && !descriptor_inherited("QX_RECORD=", record, error)) return false;
  if (!settings.events_path.empty() &&
      !descriptor_inherited("QX_EVENTS=", settings.events_path, error)) {
    return false;
  }
  if (!output.empty() && !replayed.empty() && same_file(output, replayed)) {
    error = "the output file " + quoted_value(output, 127) +
            " is the recording QX_LINE replays: the text would be written over it; name "
            "another file";
    return false;
  }
  if (!record.empty() && !replayed.empty() && same_file(record, replayed)) {
    error = "QX_RECORD=" + quoted_value(record, 127) +
            " is the recording QX_LINE replays: recording would write over it; name another "
            "file";
    return false;
  }
  const std::string& events = settings.events_path;
  if (!events.empty()) {
    const char* other = nullptr;
    if (!output.empty() && same_file(events, output)) other = "the output file";
    if (!replayed.empty() && same_file(events, replayed)) other = "the recording QX_LINE replays";
    if (!record.empty() && same_file(events, record)) other = "the recording QX_RECORD makes";
    if (other != nullptr) {
      error = "QX_EVENTS=" + quoted_value(events, 127) + " is " + other +
              ": the events would write over it; name another file";
      return false;
    }
  }
  if (settings.table) {
    // The table has been read, but a file written over would lose it.
    const std::string& table = settings.table->name;
    std::string writer;
    if (!output.empty() && same_file(output, table)) {
      writer = "the output file " + quoted_value(output, 127) + " is";
    } else if (!record.empty() && same_file(record, table)) {
      writer = "QX_RECORD=" + quoted_value(record, 127) + " is";
    } else if (!events.empty() && same_file(events, table)) {
      writer = "QX_EVENTS=" + quoted_value(events, 127) + " is";
    }
    if (!writer.empty()) {
      error = writer +
              " the key table QX_TABLE names: it would be written over; name another "
              "file";
      return false;
    }
  }
  if (!record.empty() && !output.empty() && same_file(record, output)) {
    error = "QX_RECORD=" + quoted_value(record, 127) +
            " is the output file: the recording and the text would write over each other; "
            "name another file";
    return false;
  }
  return true;
}

}  // namespace app
