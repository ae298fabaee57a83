// The system's platform, through the streams, on real files and devices.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <set>
#include <string>

#include "platform/platform.h"
#include "tests/run_program.h"
#include "textstream/format.h"
#include "textstream/textstream.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file_bytes;
using testing_support::TemporaryDirectory;
using testing_support::write_file_bytes;

#ifdef _WIN32
// Tests build files in a temporary directory or open system devices, drive them through the text
// streams or the bare platform calls, and check results and the bytes left on disk. What needs
// /dev/full, pipes or strerror is compiled only outside Windows. The read-only test skips itself
// where the user's rights would hide the refusal.
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

class PlatformTest : public testing::Test {
 protected:
  // Runs before `dir_` is destroyed, so a stream left open by a failed ASSERT is closed while its
  // directory still exists.
  void TearDown() override { close_open_streams(); }
  std::string path(const char* name) const { return (dir_.path() / name).string(); }
  TemporaryDirectory dir_;
};

TEST_F(PlatformTest, InputOpensExistingFilesOnly) {
  write_file_bytes(path("in"), "ab\r\ncd");
  TextStream* stream = open_text_input(path("in").c_str());
  ASSERT_NE(stream, nullptr);
  std::string text;
  // `c` is an int so that the negative value at the end stays distinct from every byte.
  for (int c; (c = read_char(stream)) >= 0;) {
    text.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(text, "ab\ncd");
  EXPECT_EQ(close_stream(stream), 0);

  EXPECT_EQ(open_text_input(path("absent").c_str()), nullptr);
  // A failed open for input must not leave a new file behind.
  EXPECT_FALSE(fs::exists(path("absent")));
  fs::create_directory(path("dir"));
  EXPECT_EQ(open_text_input(path("dir").c_str()), nullptr);
}

TEST_F(PlatformTest, OutputTruncatesOrCreates) {
  // Far longer than the new text, so old bytes left after it would show in the comparison.
  write_file_bytes(path("old"), std::string(5000, 'o'));
  for (const char* name : {"old", "new"}) {
    TextStream* stream = open_text_output(path(name).c_str());
    ASSERT_NE(stream, nullptr) << name;
    // Counts the 2 characters given, though 3 bytes reach the file, where the line end becomes
    // "\r\n".
    EXPECT_EQ(write_text(stream, "x\n"), 2);
    EXPECT_EQ(close_stream(stream), 0);
    EXPECT_EQ(read_file_bytes(path(name)), "x\r\n") << name;
  }
  fs::create_directory(path("dir"));
  EXPECT_EQ(open_text_output(path("dir").c_str()), nullptr);
}

TEST_F(PlatformTest, OutputFailsOnAReadOnlyFile) {
#ifdef _WIN32
  // wine keeps the read-only attribute in the file's mode, which a process of root ignores.
  const char* user = std::getenv("USERNAME");
  bool under_wine = ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version");
  if (under_wine && user != nullptr && std::string(user) == "root") {
    GTEST_SKIP() << "wine run by root may write to read-only files, so the refusal cannot be seen";
  }
#else
  if (geteuid() == 0) {
    GTEST_SKIP() << "root may write to read-only files, so the refusal cannot be seen";
  }
#endif
  write_file_bytes(path("ro"), "keep");
  // Set only after the file has been written, since the write would otherwise be refused as well.
  fs::permissions(path("ro"), fs::perms::owner_read);
  EXPECT_EQ(open_text_output(path("ro").c_str()), nullptr);
  EXPECT_EQ(read_file_bytes(path("ro")), "keep");
}

#ifndef _WIN32
TEST_F(PlatformTest, FullDeviceFailsTheFlush) {
  TextStream* stream = open_text_output("/dev/full");
  ASSERT_NE(stream, nullptr);
  // A character device is written at every line end, and this one refuses.
  EXPECT_EQ(write_text(stream, "data\n"), -1);
  // Without a line end the text stays in the buffer and seems to succeed; the failure shows when
  // close_stream has to write it.
  EXPECT_EQ(write_text(stream, "more"), 4);
  EXPECT_EQ(close_stream(stream), -1);
}
#endif

TEST_F(PlatformTest, CharacterDevicesAreRecognised) {
  write_file_bytes(path("file"), "");
  platform::FileHandle device = platform::open_for_input(kNullDevice);
  platform::FileHandle file = platform::open_for_input(path("file").c_str());
  EXPECT_TRUE(platform::is_character_device(device));
  EXPECT_FALSE(platform::is_character_device(file));
  EXPECT_TRUE(platform::close_file(device));
  EXPECT_TRUE(platform::close_file(file));
}

TEST_F(PlatformTest, RandomNumbersNeverRepeatAndMoveEveryBit) {
  // The names of the new files rest on them: on Windows they are mixed from what KERNEL32 gives,
  // which two calls in one tick share but for their count.
  std::set<std::uint64_t> seen;
  std::uint64_t any = 0;
  std::uint64_t all = ~std::uint64_t{0};
  for (int i = 0; i < 10000; ++i) {
    std::uint64_t value = 0;
    ASSERT_TRUE(platform::random_number(value));
    seen.insert(value);
    any |= value;
    all &= value;
  }
  EXPECT_EQ(seen.size(), 10000u);
  EXPECT_EQ(any, ~std::uint64_t{0});
  EXPECT_EQ(all, 0u);
}

TEST_F(PlatformTest, AFileAndItsDirectoryAreSynced) {
  const platform::DirectoryHandle directory =
      platform::open_directory((dir_.path().string() + "/").c_str());
  ASSERT_NE(directory, platform::no_directory);
  bool taken = true;
  const platform::FileHandle file = platform::create_temporary(directory, "new", taken);
  ASSERT_NE(file, platform::no_file);
  EXPECT_FALSE(taken);
  const unsigned char bytes[] = {'S', '2'};
  EXPECT_EQ(platform::write_file(file, bytes, sizeof bytes), 2);
  EXPECT_TRUE(platform::sync_file(file));
  EXPECT_TRUE(platform::close_file(file));
  platform::keep_on_interrupt();
  EXPECT_TRUE(platform::sync_directory(directory));
  platform::close_directory(directory);
  EXPECT_EQ(read_file_bytes(path("new")), "S2");
}

#ifndef _WIN32
TEST_F(PlatformTest, ErrorTextsAreThoseOfStrerrorAndTheNameLimitIsTheFileSystems) {
  for (int code : {ENOENT, EACCES, ENOSPC, EISDIR, 0, -1, 4321}) {
    char text[64];
    const std::size_t size = platform::error_text(code, text);
    EXPECT_EQ(std::string(text, size), std::strerror(code));
  }
  const platform::DirectoryHandle directory = platform::open_directory(dir_.path().c_str());
  EXPECT_EQ(platform::longest_name(directory),
            static_cast<std::size_t>(fpathconf(static_cast<int>(directory), _PC_NAME_MAX)));
  platform::close_directory(directory);
}

TEST_F(PlatformTest, WriteToAPipeWithNoReaderFailsInsteadOfEndingTheProcess) {
  platform::standard_output();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // With no reader left, a write raises SIGPIPE, which ends the process by default; write_file can
  // return -1 only if that signal does not.
  close(ends[0]);
  const unsigned char byte = 'x';
  EXPECT_EQ(platform::write_file(ends[1], &byte, 1), -1);
  close(ends[1]);
}
#endif

}  // namespace
}  // namespace quorvel
