// Loads the sigrok family's module on first use (lines/sigrok/sigrok_family.h). A build
// without libsigrok has no module: the family's own stand-ins, linked in, say so.
#include <cctype>
#include <mutex>

#include "lines/named_path.h"
#include "lines/sigrok/sigrok_family.h"
#include "lines/sigrok/sr_capture.h"
#include "lines/stop_request.h"

#ifdef QX_SIGROK_MODULE
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string_view>
#endif

namespace lines {
namespace {

#ifdef QX_SIGROK_MODULE
// The folder of the running program, with its '/'; empty when it cannot be known.
std::string program_folder() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  const std::string_view program(path, static_cast<std::size_t>(length));
  const std::size_t slash = program.rfind('/');
  return slash == std::string_view::npos ? std::string()
                                         : std::string(program.substr(0, slash + 1));
}

// The module: beside the program in its build folder, else where the install put it
// (QX_SIGROK_MODULE, relative to the program's folder).
const SigrokFamily* load(std::string& failure) {
  const std::string folder = program_folder();
  std::string module = folder + "qx_sigrok.so";
  if (::access(module.c_str(), F_OK) != 0) module = folder + QX_SIGROK_MODULE;
  if (::access(module.c_str(), F_OK) != 0) {
    failure = "the program's sigrok module " + module + " is missing: install qx_read again";
    return nullptr;
  }
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    failure = "libsigrok cannot be loaded (" + (why != nullptr ? std::string(why) : module) +
              "): install it, apt-get install libsigrok4";
    return nullptr;
  }
  using Entry = const SigrokFamily* (*)(volatile std::sig_atomic_t * stop);
  const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kSigrokFamilyEntry));
  if (entry == nullptr) {
    failure = "the program's sigrok module " + module + " is not this program's: install it again";
    return nullptr;
  }
  // (The module stays loaded to the end: its sources and writers may live that long.)
  return entry(stop_request_flag());
}
#endif

// What a sigrok: setting names: its driver, as the capture's own errors name it.
std::string capture_name(const std::string& setting) {
  return "sigrok:" + setting.substr(0, setting.find_first_of(":#"));
}

}  // namespace

const SigrokFamily* sigrok_family(std::string& error) {
#ifdef QX_SIGROK_MODULE
  static std::once_flag once;
  static const SigrokFamily* family = nullptr;
  static std::string failure;
  std::call_once(once, [] { family = load(failure); });
  if (family == nullptr) error = failure;
  return family;
#else
  (void)error;
  return &sigrok_family_here();
#endif
}

void load_sigrok_family_if_asked(const char* line, const char* record) {
  // (As the settings read them: the form in any case, the suffix too.)
  const auto lower = [](const char* text) {
    std::string out = text != nullptr ? text : "";
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string form = lower(line);
  const std::string recording = lower(record);
  const bool session_recorded =
      recording.size() > 3 && recording.compare(recording.size() - 3, 3, ".sr") == 0;
  if (form.rfind("sr:", 0) == 0 || form.rfind("sigrok:", 0) == 0 || session_recorded) {
    std::string ignored;  // (said when the line or the recording is opened)
    sigrok_family(ignored);
  }
}

std::unique_ptr<LineSource> load_session(const std::string& path_and_channel, std::string& error) {
  std::string path;
  std::string channel;
  bool named = false;
  if (!split_named_path(path_and_channel, path, channel, named, "channel", error)) return nullptr;
  std::string why;
  const SigrokFamily* family = sigrok_family(why);
  if (family == nullptr) {
    error = path + ": " + why;
    return nullptr;
  }
  return family->open_session(path_and_channel, error);
}

std::unique_ptr<LineSource> load_capture(const std::string& setting, std::string& error) {
  std::string why;
  const SigrokFamily* family = sigrok_family(why);
  if (family == nullptr) {
    error = capture_name(setting) + ": " + why;
    return nullptr;
  }
  return family->open_capture(setting, error, kCaptureQueueChanges);
}

std::unique_ptr<SessionWriter> load_session_writer(const std::string& path, std::string& error) {
  std::string why;
  const SigrokFamily* family = sigrok_family(why);
  if (family == nullptr) {
    error = path + ": " + why;
    return nullptr;
  }
  return family->make_session_writer();
}

}  // namespace lines
