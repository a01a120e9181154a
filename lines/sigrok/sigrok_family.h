// The sigrok family as the program takes it: session files (sr:), logic analyzers (sigrok:)
// and the session writer (QX_RECORD=PATH.sr).
//
// Built with libsigrok, the family is a module of its own (qx_sigrok.so, beside qx_read in the
// build folder, in lib/qx-read/modules under the prefix), loaded, and libsigrok and the libraries
// it needs with it, the first time a run asks for one of the three: a run that needs none of them
// (--version, the built-in handset, a VCD) starts without loading them. Built without libsigrok,
// the family's own stand-ins say so, as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lines/line_source.h"

namespace lines {

// A sigrok session file written as the line goes (lines/sigrok/sr_writer.h).
class SessionWriter {
 public:
  virtual ~SessionWriter() = default;
  // Creates or truncates `path` for samples at `rate` Hz, the line at `initial_level` from
  // sample 0 on.
  virtual bool open(const std::string& path, std::uint64_t rate, std::uint8_t initial_level) = 0;
  // The line takes `level` from sample `sample` on (never before the change before).
  virtual bool change(std::uint64_t sample, std::uint8_t level) = 0;
  // The line holds its level up to (not including) `sample`: to the file.
  virtual bool flush(std::uint64_t sample) = 0;
  // Ends the recording after `samples` samples and closes the file.
  virtual bool close(std::uint64_t samples) = 0;
  // After a false result: one line naming the file and what went wrong.
  virtual const std::string& error() const = 0;
};

// The family's entry points, as its module hands them over.
struct SigrokFamily {
  std::unique_ptr<LineSource> (*open_session)(const std::string& path_and_channel,
                                              std::string& error);
  std::unique_ptr<LineSource> (*open_capture)(const std::string& setting, std::string& error,
                                              std::size_t queue_changes);
  std::unique_ptr<SessionWriter> (*make_session_writer)();
};

// The table of this library's own entry points (what the module hands over).
const SigrokFamily& sigrok_family_here();

// The name of the module's function that gives its table, given the program's stop flag
// (lines/stop_request.h).
inline constexpr const char* kSigrokFamilyEntry = "qx_sigrok_family";

// The family, loaded on first use; null with `error` set (one line) when it cannot be: the
// module missing, or libsigrok or a library it needs ("libsigrok cannot be loaded
// (libsigrok.so.4: cannot open shared object file: No such file or directory): install it,
// apt-get install libsigrok4").
const SigrokFamily* sigrok_family(std::string& error);

// The family loaded now, before the program begins, when what QX_LINE and QX_RECORD say
// (null: unset) asks for it: a session, an analyzer or a session's recording. So the libraries
// it brings start up before anything the program does (their start-up cannot fail softly),
// and a run that asks for none of them loads none.
void load_sigrok_family_if_asked(const char* line, const char* record);

// What the Linux program opens through the family, each with the family's own errors or, when
// it cannot be loaded, why, after what the line or the file names ("capture.sr: libsigrok
// cannot be loaded (...)").
std::unique_ptr<LineSource> load_session(const std::string& path_and_channel, std::string& error);
std::unique_ptr<LineSource> load_capture(const std::string& setting, std::string& error);
// A session writer for `path` (not opened yet).
std::unique_ptr<SessionWriter> load_session_writer(const std::string& path, std::string& error);

}  // namespace lines
