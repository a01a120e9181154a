// The family's table of entry points: in the module, what it hands the program.
#include "lines/sigrok/sigrok_family.h"

#include "lines/sigrok/sr_capture.h"
#include "lines/sigrok/sr_source.h"
#include "lines/sigrok/sr_writer.h"

namespace lines {
namespace {

std::unique_ptr<SessionWriter> make_session_writer() {
  return std::make_unique<SrWriter>();
}

constexpr SigrokFamily kHere{open_sr, open_sr_capture, make_session_writer};

}  // namespace

const SigrokFamily& sigrok_family_here() {
  return kHere;
}

}  // namespace lines
