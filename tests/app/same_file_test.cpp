// The output file, the recording replayed and the recording made are three files: a name of
// one that is another is refused before anything is opened.
#include "app/same_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/settings.h"

namespace app {
namespace {

class SameFile : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = testing::TempDir() + "same_file_" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(m_dir + "sub");
    std::ofstream(m_dir + "rec.vcd") << "recording";
    std::ofstream(m_dir + "other.vcd") << "another";
    std::filesystem::create_hard_link(m_dir + "rec.vcd", m_dir + "hard.vcd");
    std::filesystem::create_symlink(m_dir + "rec.vcd", m_dir + "soft.vcd");
    std::filesystem::create_directory_symlink(m_dir + "sub", m_dir + "sub-link");
    // Links to files not made yet: opening one for writing creates the file it points at.
    std::filesystem::create_symlink("new.txt", m_dir + "dangling.link");
    std::filesystem::create_symlink("../new.txt", m_dir + "sub/up.link");
    std::filesystem::create_symlink(m_dir + "dangling.link", m_dir + "chain.link");
    std::filesystem::create_symlink("loop.link", m_dir + "loop.link");
    std::filesystem::create_symlink("new.vcd", m_dir + "rec.link");
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::string m_dir;
};

TEST_F(SameFile, OneFileByAnyOfItsNames) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"rec.vcd", "rec.vcd", true},
      {"rec.vcd", "./rec.vcd", true},
      {"rec.vcd", "sub/../rec.vcd", true},
      {"rec.vcd", "hard.vcd", true},
      {"rec.vcd", "soft.vcd", true},
      {"rec.vcd", "other.vcd", false},
      // Files that are not there yet: the same once their folders are resolved.
      {"new.txt", "./new.txt", true},
      {"sub/new.txt", "sub-link/new.txt", true},
      {"sub/new.txt", "new.txt", false},
      {"rec.vcd", "sub/rec.vcd", false},
      {"missing/new.txt", "missing/new.txt", true},
      // A link that points at nothing yet is the file it would create.
      {"dangling.link", "new.txt", true},
      {"sub/up.link", "new.txt", true},
      {"chain.link", "./new.txt", true},
      {"chain.link", "sub/up.link", true},
      {"dangling.link", "sub/new.txt", false},
      {"loop.link", "new.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(same_file(m_dir + c.a, m_dir + c.b), c.same);
    EXPECT_EQ(same_file(m_dir + c.b, m_dir + c.a), c.same);
  }
}

TEST_F(SameFile, TheOutputTheReplayAndTheRecordingMustBeApart) {
  struct Case {
    const char* line;         // QX_LINE
    const char* record;       // QX_RECORD
    const char* output;       // the command line's name
    const char* refused;      // the start of the error line; null: accepted
    const char* events = "";  // QX_EVENTS
  };
  const Case cases[] = {
      {"vcd:rec.vcd", "", "rec.vcd", "the output file '"},
      {"vcd:rec.vcd#TXD", "", "hard.vcd", "the output file '"},
      {"sr:rec.vcd#D0", "", "soft.vcd", "the output file '"},
      {"vcd:rec.vcd", "./rec.vcd", "out.txt", "QX_RECORD='"},
      {"handset:123", "out.txt", "./out.txt", "QX_RECORD='"},
      {"handset:123", "dangling.link", "new.txt", "QX_RECORD='"},
      {"handset:123", "new.vcd", "rec.link", "QX_RECORD='"},
      {"vcd:rec.vcd", "new.vcd", "out.txt", nullptr},
      {"handset:123", "", "rec.vcd", nullptr},
      {"vcd:rec.vcd", "", "", nullptr},  // the usage screen: no output file
      {"handset:123", "", "new.txt", "QX_EVENTS='", "dangling.link"},
      {"handset:123", "new.vcd", "out.txt", "QX_EVENTS='", "rec.link"},
      {"handset:123", "", "out.txt", nullptr, "dangling.link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " " + c.record + " " + c.output + " " + c.events);
    Settings settings;
    std::string error;
    ASSERT_TRUE(parse_line(c.line, settings.line, error)) << error;
    if (settings.line.kind == LineKind::vcd || settings.line.kind == LineKind::sigrok_session) {
      settings.line.argument = m_dir + settings.line.argument;
    }
    if (c.record[0] != 0) settings.record_path = m_dir + c.record;
    if (c.events[0] != 0) settings.events_path = m_dir + c.events;
    const std::string output = c.output[0] != 0 ? m_dir + c.output : "";
    const bool apart = files_apart(settings, output, error);
    if (c.refused == nullptr) {
      EXPECT_TRUE(apart) << error;
    } else {
      EXPECT_FALSE(apart);
      EXPECT_EQ(error.rfind(c.refused, 0), 0u) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace app
