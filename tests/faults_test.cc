// The built quorvel on devices and file systems that really fail: a full file system, a full
// device as the s2 file, and a standard output that is full or closed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "testing/records.h"
#include "tests/run_program.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace records;
using testing_support::read_file_bytes;
using testing_support::run_program;
using testing_support::TemporaryDirectory;
using testing_support::write_file_bytes;

// The child in the interrupt test changes directory before it passes this path to execl, which
// does no PATH search, so a relative path would be looked up in the temporary directory.
const std::string kProgram = QUORVEL_EXECUTABLE;

// The s2 file that a run on an ordinary file system writes.
std::string converted(const std::string& hex) {
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "prog.hex", hex);
  run_program(kProgram, {"quorvel", "prog"}, dir.path());
  return read_file_bytes(dir.path() / "prog.s2");
}

std::string last_line(const std::string& output) {
  // The search starts three bytes from the end so that it skips the line end closing the output:
  // in "a\r\nb\r\n" (6 bytes) it starts at 3, finds the one at 1, and "b\r\n" is returned. The
  // output must have at least three bytes, since the subtraction is unsigned.
  std::size_t start = output.rfind("\r\n", output.size() - 3);
  return output.substr(start == std::string::npos ? 0 : start + 2);
}

// A tmpfs of a few pages, mounted for one test. Mounting needs root; elsewhere the test skips.
class SmallFileSystem : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "mounting a small tmpfs needs root; the full-file-system runs did NOT run";
    }
    mount_point_ = dir_.path() / "fs";
    fs::create_directory(mount_point_);
    if (mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=48k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                   << "); the full-file-system runs did NOT run";
    }
    mounted_ = true;
  }
  // GoogleTest calls this after a skipped SetUp too, hence the flag. It runs before dir_ is
  // destroyed, so the mount is detached before the directory that holds it goes.
  void TearDown() override {
    if (mounted_) {
      umount2(mount_point_.c_str(), MNT_DETACH);
    }
  }

  // Fills what is left of the file system.
  void fill() {
    std::string block(4096, 'f');
    FILE* filler = std::fopen((mount_point_ / "filler").c_str(), "wb");
    // A fatal assertion returns from fill() alone; the test that called it goes on.
    ASSERT_NE(filler, nullptr);
    // fwrite may only copy into the stdio buffer, so each block is flushed to make the file system
    // refuse it here. The filler file stays, and keeps the space taken during the run.
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
           std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }

  testing_support::ProgramRun convert_here() {
    return run_program(kProgram, {"quorvel", "prog"}, mount_point_);
  }

  TemporaryDirectory dir_;
  fs::path mount_point_;
  bool mounted_ = false;
};

TEST_F(SmallFileSystem, ImageLargerThanTheFileSystem) {
  const std::string hex = large_hex();
  const std::string full = converted(hex);
  // The hex file shares the 48k with the output, so it must fit whole and leave less room than the
  // s2 file needs.
  write_file_bytes(mount_point_ / "prog.hex", hex);
  auto run = convert_here();
  // Without --standard a full disk still ends in status 0, so the message is what tells the
  // failure.
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(last_line(run.standard_output), "Out of disk space.\r\n");
  std::string written = read_file_bytes(mount_point_ / "prog.s2");
  EXPECT_GT(written.size(), 0u);
  EXPECT_LT(written.size(), full.size());
  EXPECT_TRUE(full.starts_with(written)) << "the s2 file holds a prefix of the whole output";
}

TEST_F(SmallFileSystem, FullBeforeTheFinalFlush) {
  write_file_bytes(mount_point_ / "prog.hex", data_record(0, {1, 2, 3}) + kEndRecord);
  // Filling comes after the hex file is written, or the input itself would be cut short.
  fill();
  auto run = convert_here();
  EXPECT_EQ(last_line(run.standard_output), "Out of disk space.\r\n");
  // An empty file is expected: its name can still be created, but no byte of data finds room.
  EXPECT_EQ(read_file_bytes(mount_point_ / "prog.s2"), "");
}

TEST_F(SmallFileSystem, EarlierChecksumErrorWinsOverTheFullFileSystem) {
  // The end record's bytes add up to 01 + FE = FF, where a good record gives 00 in the low byte;
  // FF would be the right check sum.
  write_file_bytes(mount_point_ / "prog.hex", data_record(0, {1, 2, 3}) + ":00000001FE\n");
  fill();
  auto run = convert_here();
  EXPECT_EQ(last_line(run.standard_output), "Check sum error in hex file.\r\n");
}

TEST_F(SmallFileSystem, StandardModeLeavesTheEarlierS2FileOnAFullFileSystem) {
  const std::string earlier = "S0 the earlier s2 file\r\n";
  write_file_bytes(mount_point_ / "prog.hex", large_hex());
  write_file_bytes(mount_point_ / "prog.s2", earlier);
  auto run = run_program(kProgram, {"quorvel", "--standard", "prog"}, mount_point_);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(run.standard_output.ends_with("\nOut of disk space.\n")) << run.standard_output;
  EXPECT_EQ(run.standard_error, "quorvel: error: prog.s2: No space left on device\n");
  EXPECT_EQ(read_file_bytes(mount_point_ / "prog.s2"), earlier);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(mount_point_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".prog.s2."));
    ++files;
  }
  // Just prog.hex and prog.s2 remain.
  EXPECT_EQ(files, 2u);
}

// The names in `dir` that start with `prefix`.
std::size_t count_starting(const fs::path& dir, const std::string& prefix) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    count += entry.path().filename().string().starts_with(prefix) ? 1 : 0;
  }
  return count;
}

TEST(Interrupts, AnInterruptedStandardRunLeavesTheEarlierS2File) {
  // The hex file is a FIFO that stops halfway: quorvel waits on it with its new file open beside
  // prog.s2, and is sent the signal there.
  const std::string hex = large_hex();
  const std::string earlier = "S0 the earlier s2 file\r\n";
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    TemporaryDirectory dir;
    ASSERT_EQ(mkfifo((dir.path() / "prog.hex").c_str(), 0600), 0);
    write_file_bytes(dir.path() / "prog.s2", earlier);
    pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.path().c_str()) != 0) {
        // _exit keeps the forked copy from flushing the test program's buffered output or running
        // its exit handlers. A normal exit with 126 or 127 also fails the WIFSIGNALED check below.
        _exit(126);
      }
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(kProgram.c_str(), "quorvel", "--standard", "prog", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(child, 0);
    // Opening a FIFO for writing blocks until a reader has it open, so from here on the child has
    // reached its input.
    int writer = open((dir.path() / "prog.hex").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string half = hex.substr(0, hex.size() / 2);
    ASSERT_EQ(write(writer, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    // Until the new file is there, and then a little, so that quorvel waits for more.
    for (int wait = 0; wait < 500 && count_starting(dir.path(), ".prog.s2.") == 0; ++wait) {
      usleep(10000);
    }
    usleep(50000);
    EXPECT_EQ(count_starting(dir.path(), ".prog.s2."), 1u) << "the new file beside prog.s2";
    kill(child, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The write end stays open until the child is reaped; closed earlier, it would give the child
    // an end of file instead of a wait.
    close(writer);
    // A handler that cleaned up and then called exit would fail here: the process must die of the
    // signal itself.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
        << "ended as the signal ends a process";
    EXPECT_EQ(read_file_bytes(dir.path() / "prog.s2"), earlier);
    EXPECT_EQ(count_starting(dir.path(), ".prog.s2."), 0u) << "the new file is removed";
  }
}

TEST(Interrupts, AnInterruptedSplitLeavesEveryEarlierChipFileAndNoNewFile) {
  // As above, into the four chip files of a 32-bit bus, whose new files are all made at the
  // start: the signal removes every one of them.
  const std::string hex = large_hex();
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal_number));
    TemporaryDirectory dir;
    ASSERT_EQ(mkfifo((dir.path() / "prog.hex").c_str(), 0600), 0);
    for (int k = 0; k < 4; ++k) {
      write_file_bytes(dir.path() / ("rom." + std::to_string(k) + ".s2"), std::to_string(k));
    }
    pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.path().c_str()) != 0) {
        _exit(126);
      }
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(kProgram.c_str(), "quorvel", "--split", "4", "-o", "rom.s2", "prog.hex",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(child, 0);
    int writer = open((dir.path() / "prog.hex").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string half = hex.substr(0, hex.size() / 2);
    ASSERT_EQ(write(writer, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    for (int wait = 0; wait < 500 && count_starting(dir.path(), ".rom.") < 4; ++wait) {
      usleep(10000);
    }
    usleep(50000);
    EXPECT_EQ(count_starting(dir.path(), ".rom."), 4u) << "a new file beside each chip file";
    kill(child, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(writer);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(read_file_bytes(dir.path() / ("rom." + std::to_string(k) + ".s2")),
                std::to_string(k));
    }
    EXPECT_EQ(count_starting(dir.path(), ".rom."), 0u) << "every new file is removed";
  }
}

TEST(StandardOutputFaults, ConversionHappensInFullWhateverStandardOutputDoes) {
  const std::string hex = large_hex();
  const std::string full = converted(hex);
  // Every write to /dev/full fails with ENOSPC.
  for (const char* standard_output : {"/dev/full", "-"}) {
    SCOPED_TRACE(standard_output);
    TemporaryDirectory dir;
    write_file_bytes(dir.path() / "prog.hex", hex);
    auto run = run_program(kProgram, {"quorvel", "prog"}, dir.path(), standard_output);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file_bytes(dir.path() / "prog.s2"), full);
  }
}

TEST(StandardOutputFaults, ReaderThatGoesAwayDoesNotStopTheConversion) {
  const std::string hex = large_hex();
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "prog.hex", hex);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // With no reader left, a write to the pipe raises SIGPIPE, which by default kills the writer; if
  // that is ignored, the write fails with EPIPE.
  close(ends[0]);
  auto run = run_program(kProgram, {"quorvel", "prog"}, dir.path(),
                         "/proc/self/fd/" + std::to_string(ends[1]));
  // The path given to run_program names this descriptor, so it must stay open until the run is
  // over.
  close(ends[1]);
  EXPECT_EQ(run.exit_status, 0) << "ended by a signal?";
  EXPECT_EQ(read_file_bytes(dir.path() / "prog.s2"), converted(hex));
}

}  // namespace
}  // namespace quorvel
