// The line's channel among those a session's metadata lists: the one named, else the first
// logic channel; and the messages that name the choice.
#pragma once

#include <string>

#include "lines/sigrok/session_metadata.h"

namespace lines {

// The channel `wanted` (when `named`, else the first logic channel) as an index among the
// samples' bits and as the messages name it (`label`), as choose_logic_channel() picks it among
// a device's. False with `reason` set (one line) when there is none.
bool choose_listed_channel(const SessionMetadata& metadata, const std::string& wanted, bool named,
                           unsigned& index, std::string& label, std::string& reason);

// Which channel the line is when the session has several and none was named, and the others,
// as a VCD's notice says; empty when there is nothing to say.
std::string chosen_channel_notice(const std::string& path, const SessionMetadata& metadata,
                                  bool named);

}  // namespace lines
