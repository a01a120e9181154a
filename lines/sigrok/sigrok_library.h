// libsigrok for the session files and logic analyzers: one context for the whole process,
// made on first use, whose messages are kept for the one-line errors rather than printed.
#pragma once

#include <cstdint>
#include <string>

struct sr_context;
struct sr_dev_inst;
struct sr_channel;

namespace lines {

// What a sigrok line or recording says when the program was built without libsigrok.
inline constexpr const char* kSigrokMissing =
    "built without libsigrok (install libsigrok-dev and build again)";

// True when the program was built with libsigrok.
bool sigrok_available();

// The process's libsigrok context; null with `error` set when libsigrok cannot start (or the
// program was built without it).
sr_context* sigrok_context(std::string& error);

// The last error message libsigrok gave on this thread since the last clear ("" when none).
std::string sigrok_last_error();
void sigrok_clear_error();
// Why a libsigrok call failed: its last message, else what its status code means.
std::string sigrok_reason(int status);

// The line's channel among the device's enabled logic channels: the one named `wanted` when
// `named`, else the first. False with `reason` set when the device (null: none) has no logic
// channels (`none` says so) or none of that name (the line lists them, and says so when the
// name is an analog or disabled channel's).
bool choose_logic_channel(const sr_dev_inst* device, const std::string& wanted, bool named,
                          const char* none, const sr_channel*& chosen, std::string& reason);

// A number libsigrok holds for `device` under config `key` (its sample rate, its sample
// size); 0 when it has none.
std::uint64_t sigrok_device_value(const sr_dev_inst* device, std::uint32_t key);

}  // namespace lines
