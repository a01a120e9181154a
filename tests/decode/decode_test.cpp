/*
 * Feeds lists of run lengths to DecodeFrame and compares what it prints on the console with what
 * it appends to the text buffer. A list that matches a table entry gives that entry's character;
 * otherwise the lengths are written in milliseconds between parentheses, at 0.02 ms a tick. The
 * tests also rewrite the table to probe where a match and a scan end, and start the buffer almost
 * full to pin down which writes are checked for room. A return of 1 means the text was stored, 0
 * that room ran out on the way.
 */
#include "decode/decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "pc/console.h"
#include "pc/dos_services.h"

namespace {

const std::string kNoRoom =
    "\n\x8d\xa5\xe2 \xac\xa5\xe1\xe2\xa0 \xa4\xab\xef \xe2\xa5\xaa\xe1\xe2\xa0 \xa2 "
    "\xa1\xe3\xe4\xa5\xe0\xa5!\n";

// Gives each test a freshly built table, an empty 60,000-byte text buffer and a console that
// records raw bytes. Members are set up in the order declared, so m_console must stay before
// m_dos_services, and m_table_storage before the m_table that points into it.
class DecodeFrameTest : public ::testing::Test {
 protected:
  DecodeFrameTest()
      : m_storage(60000, 0), m_table_storage(kTableEntries), m_dos_services(m_console) {
    pc::install_dos_services(&m_dos_services);
    BuildTable(m_table);
    m_text.buffer = m_storage.data();
    m_text.bufCnt = 0;
    m_text.bufSpace = 60000;
  }
  // The installed pointer refers to a member, so it is taken out here, before the members
  // themselves are destroyed.
  ~DecodeFrameTest() override { pc::install_dos_services(nullptr); }

  // Decodes the runs as the capture loop hands them over: bitCnt runs, then a 0.
  uint8_t decode(const std::vector<uint16_t>& runs) {
    // The zeros behind the copied runs supply the 0 that ends the list. There is no bounds check,
    // so a test must pass fewer than kRunSlots runs.
    uint16_t symTimes[kRunSlots] = {};
    for (size_t n = 0; n < runs.size(); n++) symTimes[n] = runs[n];
    char String[128];
    return DecodeFrame(m_table, symTimes, (uint8_t)runs.size(), &m_text, String);
  }
  std::string console() const { return m_console.bytes(); }
  std::string text() const {
    // The length comes from bufCnt, not from a terminating zero.
    return std::string(reinterpret_cast<const char*>(m_storage.data()), m_text.bufCnt);
  }
  void clear_table() { std::memset(m_table, 0, sizeof(symbol) * kTableEntries); }
  // Entries are numbered from 1. The row is cleared first, so fewer than ten times leave a 0 that
  // ends them; ten times fill the row and leave none.
  void set_entry(int entry, uint8_t view, std::initializer_list<uint16_t> times) {
    symbol& row = m_table[entry - 1];
    std::memset(&row, 0, sizeof row);
    row.View = view;
    int n = 0;
    for (uint16_t t : times) row.Times[n++] = t;
  }

  std::vector<uint8_t> m_storage;
  std::vector<symbol> m_table_storage;  // its own block, so a scan past its end shows
  symbol* m_table = m_table_storage.data();
  pc::CaptureConsole m_console;
  pc::DosServices m_dos_services;
  TextBuffer m_text;
};

struct FrameCase {
  const char* what;
  std::vector<uint16_t> runs;
  std::string console;
  std::string text;
};

TEST_F(DecodeFrameTest, FramesGiveTheirKeyOrTheirRunLengths) {
  // Unmatched runs show as ticks times 0.02, so 250 gives 5.00. The console gets a space after
  // each number and a backspace before the closing parenthesis, while the buffer ends up without
  // that last space. Where two entries accept a run, as 3 and handset down do at 270, the earlier
  // one wins.
  const FrameCase cases[] = {
      {"key 3", {250}, "3", "3"},
      {"backlight button", {166}, "\x05", "\x05"},
      {"lowest run 3 accepts", {201}, "3", "3"},
      {"just below 3 matches nothing", {200}, "(4.00 \b)", "(4.00)"},
      {"highest run 3 accepts", {274}, "3", "3"},
      {"3 and handset down both accept, 3 comes first", {270}, "3", "3"},
      {"just above 3 is handset down", {275}, "\x1f", "\x1f"},
      {"A", {41, 41, 300}, "A", "A"},
      {"B is never taken for A", {41, 41, 300, 112, 171}, "B", "B"},
      {"0", {166, 41, 41, 83, 41}, "0", "0"},
      {"* differs from 0 in its fourth run", {166, 41, 41, 41, 41}, "*", "*"},
      {"letter P", {166, 83, 41, 41, 41}, "\x8f", "\x8f"},
      {"letter S", {166, 125, 83}, "\x91", "\x91"},
      {"speaker button", {125, 83, 83, 41, 41}, "\x01", "\x01"},
      {"handset lifted", {83, 41, 250}, "\x1e", "\x1e"},
      {"a 0-tick run ends the list for matching", {250, 0, 41}, "3", "3"},
      {"a 0-tick run lets 7 runs match", {250, 0, 41, 41, 41, 41, 41}, "3", "3"},
      {"one 0-tick run", {0}, "(0.00 \b)", "(0.00)"},
      {"a 0-tick run first", {0, 250, 41}, "(0.00 5.00 0.82 \b)", "(0.00 5.00 0.82)"},
      {"runs in milliseconds", {50, 25, 75}, "(1.00 0.50 1.50 \b)", "(1.00 0.50 1.50)"},
      {"below a tenth and below one",
       {1, 4, 5, 49},
       "(0.02 0.08 0.10 0.98 \b)",
       "(0.02 0.08 0.10 0.98)"},
      {"the longest run", {65535}, "(1310.70 \b)", "(1310.70)"},
      {"one run too many for 3", {250, 41}, "(5.00 0.82 \b)", "(5.00 0.82)"},
      {"7 runs",
       {166, 41, 41, 83, 41, 41, 41},
       "(3.32 0.82 0.82 1.66 0.82 0.82 0.82 \b)",
       "(3.32 0.82 0.82 1.66 0.82 0.82 0.82)"},
      {"9 runs",
       {166, 41, 41, 41, 41, 41, 41, 41, 41},
       "(3.32 0.82 0.82 0.82 0.82 0.82 0.82 0.82 0.82 \b)",
       "(3.32 0.82 0.82 0.82 0.82 0.82 0.82 0.82 0.82)"},
      {"11 runs",
       {250, 41, 41, 41, 41, 41, 41, 41, 41, 41, 1000},
       "(5.00 0.82 0.82 0.82 0.82 0.82 0.82 0.82 0.82 0.82 20.00 \b)",
       "(5.00 0.82 0.82 0.82 0.82 0.82 0.82 0.82 0.82 0.82 20.00)"},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.what);
    m_console.clear();
    m_text.bufCnt = 0;
    EXPECT_EQ(decode(c.runs), 1);
    EXPECT_EQ(console(), c.console);
    EXPECT_EQ(text(), c.text);
  }
}

TEST_F(DecodeFrameTest, EveryKeyDecodesAtNominalAndAtTheRealTimerRate) {
  for (int i = 0; i < kKeyCodes; i++) {
    SCOPED_TRACE(i + 1);
    std::vector<uint16_t> nominal;
    std::vector<uint16_t> fast;  // a 19.28 us tick counts 3.75 % more
    // The runs of an entry end at its first 0 or after five. At the faster rate 250 ticks become
    // 259, still within the 201 to 274 that a nominal 250 accepts.
    for (int n = 0; n < 5 && m_table[i].Times[n] != 0; n++) {
      nominal.push_back(m_table[i].Times[n]);
      fast.push_back((uint16_t)(m_table[i].Times[n] * 20.0 / 19.28));
    }
    for (const auto& runs : {nominal, fast}) {
      m_console.clear();
      m_text.bufCnt = 0;
      EXPECT_EQ(decode(runs), 1);
      EXPECT_EQ(console(), std::string(1, (char)m_table[i].View));
      EXPECT_EQ(text(), std::string(1, (char)m_table[i].View));
    }
  }
}

// Each expected length accepts the runs strictly between its single-precision bounds.
TEST_F(DecodeFrameTest, ExpectedLengthsAcceptTheirWindowOnly) {
  struct Window {
    uint16_t expected, lowest, highest;
  };
  // The rows agree with limits of 0.8 and 1.1 times the expected length, both excluded: for 250
  // these are 200 and 275, so 201 to 274 pass; for 41 they are 32.8 and 45.1, so 33 to 45 pass.
  const Window windows[] = {{41, 33, 45},    {83, 67, 91},    {112, 90, 123},  {125, 101, 137},
                            {166, 133, 182}, {171, 137, 188}, {208, 167, 228}, {250, 201, 274},
                            {292, 234, 321}, {300, 241, 329}, {333, 267, 366}};
  clear_table();
  for (const Window& w : windows) {
    SCOPED_TRACE(w.expected);
    set_entry(1, 'X', {w.expected});
    // Starts at 1 because a 0 would end the list instead of being measured, and goes on well past
    // the highest window, which ends at 366.
    for (uint16_t run = 1; run < 500; run++) {
      m_console.clear();
      m_text.bufCnt = 0;
      decode({run});
      const bool accepted = run >= w.lowest && run <= w.highest;
      ASSERT_EQ(console() == "X", accepted) << "run " << run;
    }
  }
}

// Entry 23 is empty in the built table, so entry 24 isn't reached although it would match. Once 23
// is filled, the same run finds it.
TEST_F(DecodeFrameTest, ScanStopsAtTheFirstEmptyEntry) {
  set_entry(24, 'Z', {500});
  decode({500});
  EXPECT_EQ(console(), "(10.00 \b)");
  EXPECT_EQ(text(), "(10.00)");

  m_console.clear();
  m_text.bufCnt = 0;
  set_entry(23, 'Y', {500});
  decode({500});
  EXPECT_EQ(text(), "Y");
}

// With no empty entry to stop at, the scan has to count entries. The first decode must reach the
// last one, and the second, matching none, must stop there and write 2000 ticks as 40.00.
TEST_F(DecodeFrameTest, ScanEndsAfterTheLastEntryWhenAllAreInUse) {
  for (int entry = 1; entry <= kTableEntries; entry++) set_entry(entry, 'a', {1000});
  set_entry(kTableEntries, 'z', {250, 250});
  decode({250, 250});
  EXPECT_EQ(text(), "z");
  m_text.bufCnt = 0;
  decode({2000});
  EXPECT_EQ(text(), "(40.00)");
}

// A full row has no 0 to end it, so the match must stop by count. Entry 2 is filled too, so that
// the memory behind the first row isn't empty. Eleven runs are one more than a row can hold and
// can't match.
TEST_F(DecodeFrameTest, EntryUsingAllTenSlotsEndsAfterItsTenth) {
  clear_table();
  set_entry(1, 'T', {100, 100, 100, 100, 100, 100, 100, 100, 100, 100});
  set_entry(2, 'U', {100, 100, 100, 100, 100, 100, 100, 100, 100, 100});
  std::vector<uint16_t> ten(10, 100);
  decode(ten);
  EXPECT_EQ(text(), "T");

  m_text.bufCnt = 0;
  std::vector<uint16_t> eleven(11, 100);
  decode(eleven);
  EXPECT_EQ(text(), "(2.00 2.00 2.00 2.00 2.00 2.00 2.00 2.00 2.00 2.00 2.00)");
}

TEST_F(DecodeFrameTest, KeysAppendAfterEarlierText) {
  m_storage[0] = 'x';
  m_text.bufCnt = 1;
  decode({250});
  decode({200});
  decode({41, 41, 300});
  EXPECT_EQ(text(), "x3(4.00)A");
  EXPECT_EQ(console(), "3(4.00 \b)A");
}

// The buffer has room while bufCnt is below bufSpace - 100 = 59 900.
TEST_F(DecodeFrameTest, KeyIsShownButNotStoredWithoutRoom) {
  m_text.bufCnt = 59899;
  EXPECT_EQ(decode({250}), 1);
  EXPECT_EQ(m_text.bufCnt, 59900);
  EXPECT_EQ(m_storage[59899], '3');

  m_console.clear();
  EXPECT_EQ(decode({250}), 0);
  EXPECT_EQ(console(), "3" + kNoRoom);
  EXPECT_EQ(m_text.bufCnt, 59900);
  EXPECT_EQ(m_storage[59900], 0);
}

TEST_F(DecodeFrameTest, NoRoomForTheOpeningParenthesisStoresNothing) {
  m_text.bufCnt = 59900;
  EXPECT_EQ(decode({200, 41}), 0);
  EXPECT_EQ(console(), "(" + kNoRoom);
  EXPECT_EQ(m_text.bufCnt, 59900);
  EXPECT_EQ(m_storage[59900], 0);
}

// The opening parenthesis passes the check at 59,899, then "4.00 " goes in unchecked, which makes
// 59,905. The closing one is checked again and refused, so the space it would have replaced
// remains.
TEST_F(DecodeFrameTest, NoRoomForTheClosingParenthesisLeavesTheTrailingSpace) {
  m_text.bufCnt = 59899;
  EXPECT_EQ(decode({200}), 0);
  EXPECT_EQ(console(), "(4.00 \b)" + kNoRoom);
  EXPECT_EQ(m_text.bufCnt, 59905);
  EXPECT_EQ(text().substr(59899), "(4.00 ");
}

TEST_F(DecodeFrameTest, ClosingParenthesisFitsWhileRoomRemains) {
  m_text.bufCnt = 59890;
  EXPECT_EQ(decode({200}), 1);
  // Six bytes, not seven: the closing parenthesis takes the place of the space after the number.
  EXPECT_EQ(m_text.bufCnt, 59896);
  EXPECT_EQ(text().substr(59890), "(4.00)");
}

// The last check passes at 59 899; eleven of the longest runs then fill 89 bytes unchecked,
// still inside the block.
TEST_F(DecodeFrameTest, UncheckedRunsStayInsideTheBlock) {
  m_text.bufCnt = 59899;
  std::vector<uint16_t> runs(11, 65535);
  EXPECT_EQ(decode(runs), 0);
  // One parenthesis and eleven times the eight bytes of "1310.70 " are 89, and 59,899 + 89 =
  // 59,988.
  EXPECT_EQ(m_text.bufCnt, 59988);
  std::string expected = "(";
  for (int n = 0; n < 11; n++) expected += "1310.70 ";
  EXPECT_EQ(text().substr(59899), expected);
  EXPECT_EQ(m_storage[59988], 0);
}

// The buffer's text of a run is built from the fixed-point digits, the console's from
// printf: the two agree for every run length.
TEST_F(DecodeFrameTest, RunTextEqualsTheConsoleTextForEveryRunLength) {
  clear_table();
  // The counter is wider than a run: a 16-bit one would wrap from 65535 to 0 and the loop would
  // not end.
  for (uint32_t run = 0; run <= 65535; run++) {
    m_console.clear();
    m_text.bufCnt = 0;
    decode({(uint16_t)run});
    const std::string shown = console();  // "(" number " \b)"
    const std::string stored = text();    // "(" number ")"
    // Drops the space, backspace and parenthesis from the console's text and puts the parenthesis
    // back, which gives the buffer's form.
    ASSERT_EQ(shown.substr(0, shown.size() - 3) + ")", stored) << "run " << run;
  }
}

}  // namespace
