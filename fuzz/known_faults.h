// Faults the fuzz targets have found in code that is being changed elsewhere. Each has a
// disabled test that shows it; while its flag is true the targets pass over the inputs that
// show that fault (and only those), so that fuzzing goes on finding others. Whoever mends one
// enables its test and sets its flag to false.
#pragma once

namespace qx_fuzz {

// A refused QX_ value goes into its error as it stands: a control character in the value
// breaks the one line, and a long value makes it as long.
// tests/app/settings_errors_test.cpp, DISABLED_RefusedValuesAreQuotedEscapedAndCut.
inline constexpr bool kSettingsEchoRawValues = true;

// A refused $timescale goes into its error as it stands (its words joined by spaces), unlike
// the other tokens a VCD error quotes.
// tests/lines/vcd_errors_test.cpp, DISABLED_ABadTimescaleIsQuotedLikeOtherTokens.
inline constexpr bool kVcdTimescaleQuotedRaw = true;

// What the setting names (the path, the signal after '#') and a signal's name from the file
// go into an error as they stand ("no signal named ...", "PATH: cannot open", "x on signal
// ..."): a control character in one breaks the one line.
// tests/lines/vcd_errors_test.cpp, DISABLED_NamesAreQuotedLikeOtherTokens.
inline constexpr bool kVcdNamesQuotedRaw = true;

}  // namespace qx_fuzz
