// Whether two names are one file, and the files of a run kept apart: the output file, the
// recording QX_LINE replays and the one QX_RECORD makes. Writing one over another would
// destroy a recording or the text, so such a run is refused before anything is opened.
#pragma once

#include <string>

#include "app/settings.h"

namespace app {

// The same device and inode when both exist; otherwise the same path once resolved (the real
// path of the folder, and the name in it), a link that points at nothing yet followed to the
// name it would create.
bool same_file(const std::string& a, const std::string& b);

// Notes which descriptors are open, at the program's start, before it opens any of its own: a
// name such as /dev/fd/N or /dev/stdout stands for a file the shell gave the program only when
// N was open then; else it would be one the program opens itself (the recording replayed, the
// one made, the line's ring).
void note_inherited_descriptors();

// False with `error` set (one line) when the output file (`output`, empty: none) is the
// recording replayed, or the recording made is either of them, or the events' file is any of
// the three; or when one of the files written names a descriptor that was not open when the
// program started.
bool files_apart(const Settings& settings, const std::string& output, std::string& error);

}  // namespace app
