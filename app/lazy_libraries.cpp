/*
 * Stands in for the C functions of two shared libraries, so that the program links without them
 * and opens each with dlopen at the first call that needs it. A call to a wrapper goes through
 * real(), which has load() open the library once, then looks up the function of the same name in
 * it; the wrapper keeps that pointer for later calls. The outcome of loading, a handle or a
 * failure text, is kept in one Library object per library, which all its wrappers share. Nothing
 * closes a handle, so the kept pointers stay valid until the process ends.
 */
#include "app/lazy_libraries.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#ifdef QX_HAVE_MOSQUITTO
#include <mosquitto.h>
#endif
#ifdef QX_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace app {
namespace {

// One library and what came of loading it. The once_flag can be neither copied nor moved, so a
// Library is handed around by reference.
struct Library {
  const char* soname;
  const char* package;  // Debian's, which has it
  std::once_flag once;
  void* handle = nullptr;
  // Stays empty unless dlopen failed. It is written only inside load()'s call_once, so it can be
  // read without a lock after load() returns.
  std::string failure;
};

Library g_mosquitto{"libmosquitto.so.1", "libmosquitto1", {}, nullptr, {}};
Library g_systemd{"libsystemd.so.0", "libsystemd0", {}, nullptr, {}};

Library& library_of(LazyLibrary which) {
  return which == LazyLibrary::mosquitto ? g_mosquitto : g_systemd;
}

// Threads that arrive together wait here until the one that loads is done, and then see its handle
// or failure. A dlopen that failed is not tried again: a library installed while the program runs
// is found only by the next run.
void load(Library& library) {
  std::call_once(library.once, [&library] {
    // RTLD_NOW binds the library's undefined functions at once, so one that is missing fails here,
    // with a text, and not in the middle of a later call. RTLD_LOCAL keeps the library's names,
    // the same as the wrappers', out of the lookups of libraries loaded later.
    library.handle = ::dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
      // dlerror() clears its message as it returns it, so it is called once and its result kept.
      const char* why = ::dlerror();
      library.failure = std::string(why != nullptr ? why : library.soname) +
                        " (install it: apt-get install " + library.package + ")";
    }
  });
}

// The library's own function `name`; null when the library cannot be loaded. (Unused in a
// build with neither library.)
[[maybe_unused]] void* real(Library& library, const char* name) {
  load(library);
  // The lookup goes through the handle, which searches the library and its dependencies but not
  // the program, so it finds the library's function and not the wrapper of the same name. Null
  // also when a loaded library has no such function; the wrappers then give their failure result
  // too.
  return library.handle != nullptr ? ::dlsym(library.handle, name) : nullptr;
}

}  // namespace

std::string lazy_library_failure(LazyLibrary which) {
  Library& library = library_of(which);
  load(library);
  return library.failure;
}

}  // namespace app

// Each function as its header declares it, calling the library's own (found once); what it
// gives when the library cannot be loaded is the library's own word for a failure.
#define QX_LAZY(library, type, name, failed, parameters, arguments)                            \
  type name parameters {                                                                       \
    static const auto function = reinterpret_cast<decltype(&name)>(app::real(library, #name)); \
    if (function == nullptr) return failed;                                                    \
    return function arguments;                                                                 \
  }
// For functions that return nothing: without the library the call does nothing. The static is
// initialised once, even when threads race to the first call. Parameters and arguments are passed
// in their own parentheses, so that their commas do not split the macro's arguments.
#define QX_LAZY_VOID(library, name, parameters, arguments)                                     \
  void name parameters {                                                                       \
    static const auto function = reinterpret_cast<decltype(&name)>(app::real(library, #name)); \
    if (function != nullptr) function arguments;                                               \
  }

#ifdef QX_HAVE_MOSQUITTO
namespace app {
namespace {
Library& mosquitto_library() {
  return g_mosquitto;
}
}  // namespace
}  // namespace app

#define QX_MOSQUITTO app::mosquitto_library()
// The call that MqttLink::start() makes first. Without the library it gives
// MOSQ_ERR_NOT_SUPPORTED, which is not MOSQ_ERR_SUCCESS, so start() stops there and puts the text
// of mosquitto_strerror() below in its error.
QX_LAZY(QX_MOSQUITTO, int, mosquitto_lib_init, MOSQ_ERR_NOT_SUPPORTED, (void), ())
QX_LAZY(QX_MOSQUITTO, struct mosquitto*, mosquitto_new, nullptr,
        (const char* id, bool clean_session, void* obj), (id, clean_session, obj))
QX_LAZY_VOID(QX_MOSQUITTO, mosquitto_destroy, (struct mosquitto * mosq), (mosq))
QX_LAZY(QX_MOSQUITTO, int, mosquitto_int_option, MOSQ_ERR_NOT_SUPPORTED,
        (struct mosquitto * mosq, enum mosq_opt_t option, int value), (mosq, option, value))
QX_LAZY_VOID(QX_MOSQUITTO, mosquitto_connect_callback_set,
             (struct mosquitto * mosq, void (*on_connect)(struct mosquitto*, void*, int)),
             (mosq, on_connect))
QX_LAZY_VOID(QX_MOSQUITTO, mosquitto_disconnect_callback_set,
             (struct mosquitto * mosq, void (*on_disconnect)(struct mosquitto*, void*, int)),
             (mosq, on_disconnect))
QX_LAZY_VOID(QX_MOSQUITTO, mosquitto_publish_callback_set,
             (struct mosquitto * mosq, void (*on_publish)(struct mosquitto*, void*, int)),
             (mosq, on_publish))
QX_LAZY(QX_MOSQUITTO, int, mosquitto_username_pw_set, MOSQ_ERR_NOT_SUPPORTED,
        (struct mosquitto * mosq, const char* username, const char* password),
        (mosq, username, password))
QX_LAZY(QX_MOSQUITTO, int, mosquitto_tls_set, MOSQ_ERR_NOT_SUPPORTED,
        (struct mosquitto * mosq, const char* cafile, const char* capath, const char* certfile,
         const char* keyfile, int (*pw_callback)(char* buf, int size, int rwflag, void* userdata)),
        (mosq, cafile, capath, certfile, keyfile, pw_callback))
QX_LAZY(QX_MOSQUITTO, int, mosquitto_will_set, MOSQ_ERR_NOT_SUPPORTED,
        (struct mosquitto * mosq, const char* topic, int payloadlen, const void* payload, int qos,
         bool retain),
        (mosq, topic, payloadlen, payload, qos, retain))
QX_LAZY(QX_MOSQUITTO, int, mosquitto_connect_async, MOSQ_ERR_NOT_SUPPORTED,
        (struct mosquitto * mosq, const char* host, int port, int keepalive),
        (mosq, host, port, keepalive))
QX_LAZY(QX_MOSQUITTO, int, mosquitto_disconnect, MOSQ_ERR_NOT_SUPPORTED, (struct mosquitto * mosq),
        (mosq))
QX_LAZY(QX_MOSQUITTO, int, mosquitto_publish, MOSQ_ERR_NOT_SUPPORTED,
        (struct mosquitto * mosq, int* mid, const char* topic, int payloadlen, const void* payload,
         int qos, bool retain),
        (mosq, mid, topic, payloadlen, payload, qos, retain))
QX_LAZY(QX_MOSQUITTO, int, mosquitto_loop_read, MOSQ_ERR_NOT_SUPPORTED,
        (struct mosquitto * mosq, int max_packets), (mosq, max_packets))
QX_LAZY(QX_MOSQUITTO, int, mosquitto_loop_write, MOSQ_ERR_NOT_SUPPORTED,
        (struct mosquitto * mosq, int max_packets), (mosq, max_packets))
QX_LAZY(QX_MOSQUITTO, int, mosquitto_loop_misc, MOSQ_ERR_NOT_SUPPORTED, (struct mosquitto * mosq),
        (mosq))
QX_LAZY(QX_MOSQUITTO, int, mosquitto_socket, -1, (struct mosquitto * mosq), (mosq))
QX_LAZY(QX_MOSQUITTO, bool, mosquitto_want_write, false, (struct mosquitto * mosq), (mosq))
QX_LAZY(QX_MOSQUITTO, const char*, mosquitto_connack_string, "unknown", (int connack_code),
        (connack_code))

// Its words for a result; where the library cannot be loaded, why.
const char* mosquitto_strerror(int mosq_errno) {
  static const auto function = reinterpret_cast<decltype(&mosquitto_strerror)>(
      app::real(QX_MOSQUITTO, "mosquitto_strerror"));
  // Initialising the static has already run load(), so the failure text is settled by now. The
  // code passed in plays no part in it, and the pointer stays good because the text is not changed
  // again.
  if (function == nullptr) return QX_MOSQUITTO.failure.c_str();
  return function(mosq_errno);
}
#endif

#ifdef QX_HAVE_LIBSYSTEMD
namespace app {
namespace {
Library& systemd_library() {
  return g_systemd;
}
}  // namespace
}  // namespace app

// These functions report an error as a negative errno value and use 0 for "nothing to notify" or
// "no watchdog", so -ENOSYS keeps a missing library apart from both. In that case usec is left as
// the caller had it.
QX_LAZY(app::systemd_library(), int, sd_notify, -ENOSYS, (int unset_environment, const char* state),
        (unset_environment, state))
QX_LAZY(app::systemd_library(), int, sd_watchdog_enabled, -ENOSYS,
        (int unset_environment, std::uint64_t* usec), (unset_environment, usec))
#endif
