// PATH#NAME: where a recording's path ends and the name of its line begins, for files whose
// names have a '#' of their own.
#include "lines/named_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lines/vcd/vcd_source.h"

namespace {

struct Split {
  bool ok = false;
  std::string path;
  std::string name;
  bool named = false;
  std::string error;
};

Split split(const std::string& text) {
  Split out;
  out.ok = lines::split_named_path(text, out.path, out.name, out.named, "signal", out.error);
  return out;
}

class NamedPath : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = testing::TempDir() + "named_path_" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(m_dir + "dir#1");
    for (const char* name : {"my#file.vcd", "plain.vcd", "dir#1/inner.vcd"}) {
      std::ofstream(m_dir + name) << "$timescale 1 us $end\n$var wire 1 ! TXD $end\n"
                                     "$enddefinitions $end\n#0 1!\n#10 0!\n#20 1!\n";
    }
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::string m_dir;
};

TEST_F(NamedPath, AWholeTextThatNamesAFileIsThatFile) {
  struct Case {
    std::string text;
    std::string path;
    std::string name;
  };
  const Case cases[] = {
      // The file's own '#' is part of its name ...
      {"my#file.vcd", "my#file.vcd", ""},
      // ... and a name after it is still a name.
      {"my#file.vcd#TXD", "my#file.vcd", "TXD"},
      {"plain.vcd#TXD", "plain.vcd", "TXD"},
      {"plain.vcd", "plain.vcd", ""},
      // A '#' in a folder's name names nothing.
      {"dir#1/inner.vcd", "dir#1/inner.vcd", ""},
      // No such file: the text after the last '#' is the name, as always.
      {"missing#file.vcd", "missing", "file.vcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Split got = split(m_dir + c.text);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.path, m_dir + c.path);
    EXPECT_EQ(got.name, c.name);
    EXPECT_EQ(got.named, !c.name.empty());
  }
  const Split empty = split(m_dir + "plain.vcd#");
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.error, m_dir + "plain.vcd: no signal name after '#'");
}

TEST_F(NamedPath, ARecordingWhoseNameHasAHashOpens) {
  std::string error;
  auto source = lines::open_vcd(m_dir + "my#file.vcd", error);
  ASSERT_NE(source, nullptr) << error;
  EXPECT_EQ(source->initial_level(), 1);
}

}  // namespace
