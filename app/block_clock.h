// The host's clock by which the outputs that write a replay in blocks (the screen, the event
// stream) time how long a block has waited. It is read at every write of a replay, so it is the
// coarse monotonic clock, which costs a few nanoseconds where the fine one costs tens.
#pragma once

#include <cstdint>

namespace app {

// The coarse monotonic clock, in nanoseconds.
std::int64_t block_clock_ns();

// Has a block held since `since` (block_clock_ns()) waited `wait_ns`? The coarse clock runs up
// to one of its steps (a few milliseconds) behind, so a block counts as having waited once the
// wait less a step has passed by it: none waits longer than the wait.
bool block_waited(std::int64_t since, std::int64_t wait_ns);

}  // namespace app
