// A logic analyzer as the line, captured live through libsigrok (fx2lafw and the other drivers
// it has): QX_LINE=sigrok:DRIVER[:OPTION=VALUE...][#CHANNEL].
//
// The options are libsigrok's, by their names in sigrok-cli: those the driver scans with
// ("conn=1.5", "logic_channels=8") find the device, the others are set on it once it is open
// ("samplerate=2m", "pattern=graycode" on the channel group that has it). The device samples
// at 1 MHz unless samplerate= says otherwise, and at 250 kHz at least: the program's tick is
// 19.28 us, so a tick needs a few samples. The line is one logic channel: the one named after
// '#', else the first.
//
// Each change is stamped with the index of its sample, so the line is timestamped and exact,
// in the time base of the rate the device samples at: reception begins at sample 0, the
// first the device sends, and the horizon is the last sample it has sent. The acquisition
// starts at begin(), as late as possible, and runs on a thread of its own, which turns each
// block of samples into changes on the spot and queues them. The device is never held up: a
// queue that would overflow ends the capture with an overrun (the line fails). The
// acquisition stops when the source goes. An acquisition that ends by itself before any limit
// it was given (a device unplugged) fails the line; one that reaches its limit ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lines/line_source.h"

namespace lines {

constexpr std::uint64_t kCaptureRateHz = 1'000'000;
constexpr std::uint64_t kMinCaptureRateHz = 250'000;
// Changes queued for the program at most (a few minutes of a handset's line).
constexpr std::size_t kCaptureQueueChanges = 1 << 18;

// `setting`: what follows "sigrok:" ("fx2lafw:samplerate=2m#D3"). Null with `error` set (one line
// naming the driver) when the driver, an option, the device or the channel cannot be had, or
// when the program was built without libsigrok.
std::unique_ptr<LineSource> open_sr_capture(const std::string& setting, std::string& error,
                                            std::size_t queue_changes = kCaptureQueueChanges);

}  // namespace lines
