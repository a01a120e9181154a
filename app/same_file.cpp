#include "app/same_file.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "lines/named_path.h"

namespace app {
namespace {

// `path` resolved: its real path when it exists, else its folder's real path and its name;
// empty when the folder cannot be resolved either.
std::string resolved(const std::string& path) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) != nullptr) return real;
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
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

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  const bool first_exists = ::stat(a.c_str(), &first) == 0;
  const bool second_exists = ::stat(b.c_str(), &second) == 0;
  if (first_exists && second_exists) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  if (first_exists != second_exists) return false;
  const std::string resolved_a = resolved(a);
  return !resolved_a.empty() ? resolved_a == resolved(b) : a == b;
}

bool files_apart(const Settings& settings, const std::string& output, std::string& error) {
  const std::string replayed = replayed_path(settings.line);
  const std::string& record = settings.record_path;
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
