/*
 * Exercises a line of timed level changes that one writer hands to one reader through a file at a
 * path both know. The writer creates the file first; publish() then puts changes into a ring of
 * fixed capacity, next() on the reader's side takes them in order, and finish() marks the end with
 * a time of its own. The tests share nothing but the fixture's path, so each makes its own writer
 * and reader. They cover ordinary reading, a full ring, two threads, the reader's states, refused
 * opens, processes that die (played by forked children) and a file damaged while in use.
 */
#include "lines/rig/shared_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace lines {
namespace {

// A fresh path for a line of this test, removed afterwards.
class SharedLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat status {};
    const std::string folder =
        stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode) ? "/dev/shm/" : "/tmp/";
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process ID and the test's name keep test programs running at the same time off each
    // other's files.
    m_path = folder + "qx_line_test_" + std::to_string(getpid()) + "_" + test->name();
  }
  // The result is ignored because the file is often gone by now: a writer removes it when
  // destroyed.
  void TearDown() override { unlink(m_path.c_str()); }

  // `capacity` counts changes, not bytes, and must be a power of two.
  std::unique_ptr<SharedLineWriter> writer(std::uint8_t initial = 1, std::uint32_t capacity = 16) {
    std::string error;
    std::unique_ptr<SharedLineWriter> line =
        SharedLineWriter::create(m_path, initial, capacity, error);
    EXPECT_NE(line, nullptr) << error;
    return line;
  }
  std::unique_ptr<LineSource> reader() {
    std::string error;
    std::unique_ptr<LineSource> line = open_shared_line(m_path, linux_host_clock(), error);
    EXPECT_NE(line, nullptr) << error;
    return line;
  }

  std::string m_path;
};

TEST_F(SharedLineTest, TheReaderSeesEachChangeInOrderThenTheEnd) {
  const std::unique_ptr<SharedLineWriter> out = writer();
  const std::unique_ptr<LineSource> in = reader();
  EXPECT_TRUE(in->live());
  EXPECT_EQ(in->time_base().numerator, 1u);
  EXPECT_EQ(in->time_base().denominator, 1'000'000'000u);
  EXPECT_EQ(in->initial_level(), 1);
  LineEvent event;
  // Nothing published and no end marked is pending, which tells the caller to ask again later.
  EXPECT_EQ(in->next(event), LineStatus::pending);

  ASSERT_TRUE(out->publish(1'000, 0));
  ASSERT_TRUE(out->publish(1'500, 1));
  // Two changes may bear the same time; both must come out, in the order they went in.
  ASSERT_TRUE(out->publish(1'500, 0));
  for (const auto& [time, level] :
       std::vector<std::pair<std::uint64_t, int>>{{1'000, 0}, {1'500, 1}, {1'500, 0}}) {
    ASSERT_EQ(in->next(event), LineStatus::change);
    EXPECT_EQ(event.time, time);
    EXPECT_EQ(event.level, level);
  }
  EXPECT_EQ(in->next(event), LineStatus::pending);
  out->finish(9'000);
  ASSERT_EQ(in->next(event), LineStatus::end);
  EXPECT_EQ(event.time, 9'000u);
  // The end is lasting: asking again gives it again, not pending.
  EXPECT_EQ(in->next(event), LineStatus::end);
}

TEST_F(SharedLineTest, ALineFinishedWholeEndsWholeWhateverIsAtItsPathSince) {
  std::unique_ptr<SharedLineWriter> out = writer();
  const std::unique_ptr<LineSource> in = reader();
  ASSERT_TRUE(out->publish(1'000, 0));
  out->finish(2'000);
  out.reset();  // the generator done, its file removed: a new line may take the path
  const std::unique_ptr<SharedLineWriter> next = writer();
  LineEvent event;
  ASSERT_EQ(in->next(event), LineStatus::change);
  // By now the path names another file, yet this is no error, because the end was marked while the
  // line's own file was still in place. Compare the "replaced" case further down, where the file
  // is swapped before any end.
  ASSERT_EQ(in->next(event), LineStatus::end) << in->error();
  EXPECT_EQ(event.time, 2'000u);
}

TEST_F(SharedLineTest, ChangesPublishedBeforeTheFinishComeBeforeTheEnd) {
  const std::unique_ptr<SharedLineWriter> out = writer(0);
  const std::unique_ptr<LineSource> in = reader();
  EXPECT_EQ(in->initial_level(), 0);
  ASSERT_TRUE(out->publish(10, 1));
  out->finish(20);
  LineEvent event;
  // Both the change and the end are there before the reader first looks, so next() has to empty
  // the ring before it reports the end.
  ASSERT_EQ(in->next(event), LineStatus::change);
  EXPECT_EQ(event.level, 1);
  ASSERT_EQ(in->next(event), LineStatus::end);
  EXPECT_EQ(event.time, 20u);
}

TEST_F(SharedLineTest, AFullRingRefusesUntilTheReaderTakesAndThenWrapsAround) {
  const std::unique_ptr<SharedLineWriter> out = writer(1, 4);
  const std::unique_ptr<LineSource> in = reader();
  std::uint64_t published = 0;
  std::uint64_t taken = 0;
  // Fill, take a varying number, fill again: many times round the ring of 4.
  for (int round = 0; round < 50; ++round) {
    while (out->publish(published, published & 1)) ++published;
    // A refusal comes at exactly 4 changes outstanding, so all the ring's slots are usable.
    EXPECT_EQ(published - taken, 4u);
    // Takes 1, 2, 3, then 4 changes by turns, 10 every four rounds, so that the fill starts from
    // differing places in the ring. After 50 rounds 123 are taken and 125 published; the loop
    // below takes the last 2.
    for (int i = 0; i <= round % 4; ++i) {
      LineEvent event;
      ASSERT_EQ(in->next(event), LineStatus::change);
      ASSERT_EQ(event.time, taken);
      ASSERT_EQ(event.level, taken & 1);
      ++taken;
    }
  }
  LineEvent event;
  while (in->next(event) == LineStatus::change) ASSERT_EQ(event.time, taken++);
  EXPECT_EQ(taken, published);
  EXPECT_GT(published, 100u);
}

TEST_F(SharedLineTest, AReaderOnAnotherThreadNeverSeesATornOrMissingChange) {
  constexpr std::uint64_t kChanges = 200'000;
  // A ring of 8 for 200,000 changes goes round 25,000 times, so the two threads keep meeting at
  // both the full and the empty ring.
  const std::unique_ptr<SharedLineWriter> out = writer(1, 8);
  const std::unique_ptr<LineSource> in = reader();
  std::thread producer([&out] {
    for (std::uint64_t i = 0; i < kChanges; ++i) {
      // Every word of the change depends on i: a half-written one cannot pass.
      const std::uint64_t time = i * 0x100000001ull;
      while (!out->publish(time, (i >> 1) & 1)) std::this_thread::yield();
    }
    out->finish(kChanges * 0x100000001ull);
  });
  std::uint64_t expected = 0;
  bool ok = true;
  for (;;) {
    LineEvent event;
    const LineStatus status = in->next(event);
    if (status == LineStatus::pending) {
      std::this_thread::yield();
      continue;
    }
    if (status != LineStatus::change) {
      // The end is held to its time as well, the one the producer gave to finish() after its last
      // change.
      ok = ok && status == LineStatus::end && event.time == kChanges * 0x100000001ull;
      break;
    }
    // The factor puts the index in both 32-bit halves of the time: change 3 is 0x0000000300000003.
    // The level goes 0, 0, 1, 1, so a change that repeats the level before it must be handed out
    // too.
    if (event.time != expected * 0x100000001ull || event.level != ((expected >> 1) & 1)) {
      ok = false;
      break;
    }
    ++expected;
  }
  producer.join();
  EXPECT_TRUE(ok) << "at change " << expected;
  EXPECT_EQ(expected, kChanges);
}

TEST_F(SharedLineTest, TheWriterSeesTheReaderComeAndGo) {
  const std::unique_ptr<SharedLineWriter> out = writer();
  EXPECT_EQ(out->reader(), SharedLineReader::none);
  {
    const std::unique_ptr<LineSource> in = reader();
    EXPECT_EQ(out->reader(), SharedLineReader::attached);
    std::string error;
    // A second reader is refused while the first is attached, even from the same process.
    EXPECT_EQ(open_shared_line(m_path, linux_host_clock(), error), nullptr);
    EXPECT_EQ(error, m_path + ": the line already has a reader");
  }
  // Closing the reader does not bring back `none`: a line is read once, so the next open is
  // refused with a message of its own.
  EXPECT_EQ(out->reader(), SharedLineReader::detached);
  std::string error;
  EXPECT_EQ(open_shared_line(m_path, linux_host_clock(), error), nullptr);
  EXPECT_EQ(error, m_path + ": the line has been read already (start qx_linegen again)");
}

TEST_F(SharedLineTest, TheWriterRemovesTheFileButAnOpenReaderKeepsWhatWasPublished) {
  std::unique_ptr<SharedLineWriter> out = writer();
  const std::unique_ptr<LineSource> in = reader();
  ASSERT_TRUE(out->publish(5, 0));
  out->finish(6);
  out.reset();
  // Destroying the writer takes the name away, but an unlinked file lives on for whoever still has
  // it open or mapped, so the reader can finish.
  EXPECT_NE(access(m_path.c_str(), F_OK), 0);
  LineEvent event;
  ASSERT_EQ(in->next(event), LineStatus::change);
  EXPECT_EQ(event.time, 5u);
  EXPECT_EQ(in->next(event), LineStatus::end);
}

TEST_F(SharedLineTest, OpeningWhatIsNoLiveLineIsAClearError) {
  std::string error;
  EXPECT_EQ(open_shared_line(m_path, linux_host_clock(), error), nullptr);
  EXPECT_EQ(error, m_path + ": cannot open: No such file or directory (start qx_linegen first)");

  // An empty file is refused for its length; 4096 bytes of 'x' are long enough and must be refused
  // for their content.
  for (const std::string& content : {std::string(), std::string(4096, 'x')}) {
    SCOPED_TRACE(content.size());
    std::FILE* file = std::fopen(m_path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    EXPECT_EQ(open_shared_line(m_path, linux_host_clock(), error), nullptr);
    EXPECT_EQ(error, m_path + (content.empty() ? ": not a shared line (too short)"
                                               : ": not a shared line"));
  }

  // A line whose generator died without removing it.
  unlink(m_path.c_str());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string child_error;
    // release() keeps the writer's destructor from running, which would remove the file that this
    // case needs.
    SharedLineWriter::create(m_path, 1, 16, child_error).release();  // left behind
    _exit(0);
  }
  int status = 0;
  // Waiting also reaps the child; until then its process ID would still exist.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Without the file the open would fail as it did at the top of the test, and prove nothing about
  // a dead generator.
  ASSERT_EQ(access(m_path.c_str(), F_OK), 0);
  EXPECT_EQ(open_shared_line(m_path, linux_host_clock(), error), nullptr);
  EXPECT_EQ(error, m_path + ": the generator that made this line is gone (start qx_linegen again)");
}

TEST_F(SharedLineTest, TheWriterTellsAReaderThatEndedWithoutClosingTheLine) {
  std::unique_ptr<SharedLineWriter> out = writer();
  EXPECT_FALSE(out->reader_died());  // none yet
  {
    const std::unique_ptr<LineSource> in = reader();
    EXPECT_EQ(out->reader(), SharedLineReader::attached);
    EXPECT_FALSE(out->reader_died());
  }
  EXPECT_EQ(out->reader(), SharedLineReader::detached);
  EXPECT_FALSE(out->reader_died());
  // The first line has had its reader and takes no other, so the second half needs a new one.
  out.reset();

  const std::unique_ptr<SharedLineWriter> again = writer();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string error;
    open_shared_line(m_path, linux_host_clock(), error).release();  // never closed
    // SIGKILL cannot be caught, so nothing in the child closes the line, nor does its copy of
    // `again` get to remove the file.
    raise(SIGKILL);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A killed reader could not mark itself detached, so the state alone still says attached;
  // reader_died() is what tells the two apart.
  EXPECT_EQ(again->reader(), SharedLineReader::attached);
  EXPECT_TRUE(again->reader_died());
}

TEST_F(SharedLineTest, TheRingsCapacityMustBeAPowerOfTwo) {
  // 3 and 100 are no powers of two, 16777217 is one past the limit, and 33554432 is a power of two
  // but too large.
  for (const std::uint32_t capacity : {0u, 3u, 100u, (1u << 24) + 1, 1u << 25}) {
    SCOPED_TRACE(capacity);
    std::string error;
    EXPECT_EQ(SharedLineWriter::create(m_path, 1, capacity, error), nullptr);
    EXPECT_EQ(error, m_path + ": the ring's capacity must be a power of two up to 16777216");
  }
}

TEST_F(SharedLineTest, AFileCutOrReplacedUnderTheLineEndsItOnBothSidesWithOneLine) {
  constexpr std::uint32_t kCapacity = 1024;  // 16 KiB of ring: pages past the header's
  // 192 bytes and 16 for each change: 192 + 16 * 1024 = 16576. The cut to half leaves 96 + 8 *
  // 1024 = 8288.
  const std::string ring_bytes = std::to_string(192 + 16 * kCapacity);
  struct Case {
    const char* name;
    off_t cut_to;  // -1: another file put at the path instead
    std::string why;
    // Every change taken and the end marked before the cut, its header still mapped on the
    // reader's side: as when the writer marks the end in the moment before a cut reaches the
    // reader.
    bool ended_first = false;
  };
  const Case cases[] = {
      {"cut to nothing", 0, "shrank to 0 bytes while in use (its ring takes " + ring_bytes + ")"},
      {"cut inside the header", 100,
       "shrank to 100 bytes while in use (its ring takes " + ring_bytes + ")"},
      {"cut after the first page", 4096,
       "shrank to 4096 bytes while in use (its ring takes " + ring_bytes + ")"},
      {"cut to half", 96 + 8 * kCapacity,
       "shrank to " + std::to_string(96 + 8 * kCapacity) + " bytes while in use (its ring takes " +
           ring_bytes + ")"},
      {"replaced", -1, "was replaced while in use"},
      {"cut after the first page, the end marked before", 4096,
       "shrank to 4096 bytes while in use (its ring takes " + ring_bytes + ")", true},
  };
  // The reader behind the writer, or with every change taken; and the writer that finds the
  // damage ends the line (finish()) and goes: a reader that looks only then still fails.
  for (const bool caught_up : {false, true})
    for (const bool finished_first : {false, true})
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (caught_up ? ", every change taken" : "") +
                     (finished_first ? ", the line finished first" : ""));
        std::unique_ptr<SharedLineWriter> out = writer(1, kCapacity);
        const std::unique_ptr<LineSource> in = reader();
        // 600 changes at 16 bytes reach to byte 192 + 9600 = 9792, past each of the cuts, and fit
        // in the ring of 1024, so publish() has no cause to refuse. Odd ones go to 0 and even ones
        // to 1, alternating from the initial 1.
        for (std::uint64_t ns = 1'000; ns <= 600'000; ns += 1'000) {
          ASSERT_TRUE(out->publish(ns, ns / 1'000 % 2 != 0 ? 0 : 1));
        }
        LineEvent event;
        ASSERT_EQ(in->next(event), LineStatus::change);
        while ((caught_up || c.ended_first) && in->next(event) == LineStatus::change) {
        }
        // The reader has last seen pending, not the end, so it meets the end mark and the cut
        // together and must report the cut.
        if (c.ended_first) out->finish(650'000);
        if (c.cut_to >= 0) {
          ASSERT_EQ(truncate(m_path.c_str(), c.cut_to), 0);
        } else {
          const std::string other = m_path + ".other";
          std::FILE* file = std::fopen(other.c_str(), "wb");
          ASSERT_NE(file, nullptr);
          std::fclose(file);
          // rename() swaps the path to the new file in one step. The line's own file keeps its
          // size, so only the path's naming another file gives this case away.
          ASSERT_EQ(rename(other.c_str(), m_path.c_str()), 0);
        }
        if (finished_first) {
          // The writer is asked before it finishes, so it has found the damage by the time the
          // reader looks.
          EXPECT_FALSE(out->damage().empty());
          out->finish(700'000);
        }
        // The reader fails at once when the writer has said so, else within a few waits of a
        // millisecond on its own, whatever it found meanwhile.
        LineStatus status = LineStatus::change;
        // Up to 599 turns may go on changes still in the ring, which leaves some 1,400 waits of at
        // most a millisecond. Even an end does not stop the loop; only the error does.
        for (int i = 0; i < 2'000 && status != LineStatus::error; ++i) {
          status = in->next(event);
          if (status == LineStatus::pending) {
            ASSERT_FALSE(finished_first) << "waited for a writer that said so";
            in->wait(1'000'000);
          }
        }
        EXPECT_EQ(status, LineStatus::error);
        EXPECT_EQ(in->error(), m_path + ": the line's file " + c.why);
        // The writer goes on writing into nothing, and says the same.
        out->publish(700'000, 0);
        out->advance(800'000);
        out->finish(900'000);
        EXPECT_EQ(out->damage(), m_path + ": the line's file " + c.why);
        out.reset();
        // A file put in the line's place is someone else's: it stays.
        EXPECT_EQ(access(m_path.c_str(), F_OK) == 0, c.cut_to < 0);
        // Clears the path for the next case, since a replacing file is still there.
        unlink(m_path.c_str());
      }
}

}  // namespace
}  // namespace lines
