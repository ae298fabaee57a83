// The built quorvel against what may stand at the s2 name, hostile limits and failing system
// calls, on a real file system: the hex file keeps every byte, no link or FIFO is replaced, and
// nothing is left beside the s2 file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/records.h"
#include "tests/run_program.h"
#include "tests/transcripts.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace records;
using namespace transcripts;
using testing_support::ProgramRun;
using testing_support::read_file_bytes;
using testing_support::run_program;
using testing_support::run_quorvel;
using testing_support::TemporaryDirectory;
using testing_support::write_file_bytes;

const std::string kProgram = QUORVEL_EXECUTABLE;
const std::string kHex = kWorkedExampleHex;
const std::string kS2 = kWorkedExampleS2;

// quorvel started by a shell that first runs `setup` ("ulimit -f 4", say).
ProgramRun quorvel_after(const fs::path& dir, const std::string& setup,
                         std::vector<std::string> arguments) {
  std::vector<std::string> argv = {"sh", "-c", setup + "; exec \"$0\" \"$@\"", kProgram};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_program("/bin/sh", argv, dir);
}

// What a directory holds: each name, with a link's target, or the file's bytes.
std::map<std::string, std::string> listing(const fs::path& dir) {
  std::map<std::string, std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      names[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      names[name] = read_file_bytes(entry.path());
    } else {
      names[name] = entry.is_directory() ? "(directory)" : "(other)";
    }
  }
  return names;
}

std::string diagnostic(const std::string& text) {
  return "quorvel: error: " + text + "\n";
}

// Whether a run's last message is `message`, in the default mode's line end or the standard
// mode's.
bool ends_with_message(const ProgramRun& run, const std::string& message) {
  return run.standard_output.ends_with(message + "\r\n") ||
         run.standard_output.ends_with("\n" + message + "\n");
}

TEST(LinksAtTheS2Name, ADanglingLinkIsFollowedAndALoopIsRefused) {
  for (bool standard : {true, false}) {
    SCOPED_TRACE(standard ? "--standard" : "the default mode");
    const std::vector<std::string> arguments = standard
                                                   ? std::vector<std::string>{"--standard", "prog"}
                                                   : std::vector<std::string>{"prog"};
    TemporaryDirectory dir;
    write_file_bytes(dir.path() / "prog.hex", kHex);
    fs::create_symlink("out/missing.s2", dir.path() / "prog.s2");
    fs::create_directory(dir.path() / "out");
    ProgramRun run = run_quorvel(dir.path(), arguments);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(fs::read_symlink(dir.path() / "prog.s2"), "out/missing.s2");
    EXPECT_EQ(listing(dir.path() / "out"),
              (std::map<std::string, std::string>{{"missing.s2", kS2}}));

    fs::remove(dir.path() / "prog.s2");
    fs::create_symlink("prog.s2", dir.path() / "prog.s2");
    run = run_quorvel(dir.path(), arguments);
    EXPECT_EQ(run.exit_status, standard ? 1 : 0);
    EXPECT_TRUE(ends_with_message(run, "Can't open s2 file."));
    EXPECT_EQ(run.standard_error,
              standard ? diagnostic("prog.s2: Too many levels of symbolic links") : "");
    EXPECT_EQ(fs::read_symlink(dir.path() / "prog.s2"), "prog.s2");
  }
}

TEST(LinksAtTheS2Name, FortyLinksAreFollowedAndFortyOneAreALoopInBothModes) {
  // The standard mode follows the links itself, and counts them as the system does when the
  // default mode opens the name.
  for (const int links : {40, 41}) {
    for (bool standard : {true, false}) {
      SCOPED_TRACE(std::to_string(links) + " links" + (standard ? ", --standard" : ""));
      TemporaryDirectory dir;
      write_file_bytes(dir.path() / "prog.hex", kHex);
      for (int i = 1; i <= links; ++i) {
        fs::create_symlink(i == links ? "final.s2" : "chain" + std::to_string(i + 1),
                           dir.path() / (i == 1 ? "prog.s2" : "chain" + std::to_string(i)));
      }
      ProgramRun run =
          run_quorvel(dir.path(), standard ? std::vector<std::string>{"--standard", "prog"}
                                           : std::vector<std::string>{"prog"});
      EXPECT_TRUE(ends_with_message(run, links == 40 ? "Complete !!" : "Can't open s2 file."))
          << run.standard_output;
      EXPECT_EQ(run.standard_error, standard && links == 41
                                        ? diagnostic("prog.s2: Too many levels of symbolic links")
                                        : "");
      EXPECT_EQ(fs::exists(dir.path() / "final.s2"), links == 40);
      EXPECT_EQ(listing(dir.path()).size(),
                static_cast<std::size_t>(links) + (links == 40 ? 2 : 1));
    }
  }
}

// A run as a user who may not write the directory: as such a user, or, for root, who may write
// anything, as nobody.
ProgramRun quorvel_as_a_user(const fs::path& dir, std::vector<std::string> arguments) {
  if (geteuid() != 0) {
    return run_quorvel(dir, arguments);
  }
  std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   kProgram};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_program("/usr/bin/setpriv", argv, dir);
}

TEST(LinksAtTheS2Name, AReadOnlyDirectoryRefusesTheNewFileAndSaysWhy) {
  // prog.s2 may be written, but not its directory, where the new file that replaces it must be
  // made; or prog.s2 is a link into such a directory. The default mode writes in place.
  if (geteuid() == 0 && !fs::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "root writes any directory, and setpriv is missing: NOT run";
  }
  TemporaryDirectory dir;
  fs::permissions(dir.path(), fs::perms::all);
  const fs::path ro = dir.path() / "ro";
  fs::create_directory(ro);
  write_file_bytes(ro / "prog.hex", kHex);
  write_file_bytes(ro / "prog.s2", "earlier");
  fs::permissions(ro / "prog.s2", fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                      ~fs::perms::others_exec);
  write_file_bytes(dir.path() / "app.hex", kHex);
  fs::create_symlink("ro/prog.s2", dir.path() / "app.s2");
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string why =
      "ro/: Permission denied (the s2 file is replaced through a new file in its directory; -o "
      "FILE "
      "writes it elsewhere)";
  ProgramRun run = quorvel_as_a_user(dir.path(), {"--standard", "ro/prog"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_error, diagnostic(why));
  run = quorvel_as_a_user(dir.path(), {"--standard", "app"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_error, diagnostic(why));
  EXPECT_EQ(read_file_bytes(ro / "prog.s2"), "earlier");
  EXPECT_EQ(listing(ro).size(), 2u) << "nothing beside prog.s2";

  run = quorvel_as_a_user(dir.path(), {"ro/prog"});
  EXPECT_TRUE(ends_with_message(run, "Complete !!"));
  EXPECT_EQ(read_file_bytes(ro / "prog.s2"), kS2);
  fs::permissions(ro, fs::perms::owner_all);
}

// The mode and owner of `path`.
struct stat status_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

TEST(EarlierS2File, KeepsItsModeAndWhereTheRunMayItsOwner) {
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "prog.hex", kHex);
  write_file_bytes(dir.path() / "prog.s2", "earlier");
  ASSERT_EQ(chmod((dir.path() / "prog.s2").c_str(), 0600), 0);
  fs::create_hard_link(dir.path() / "prog.s2", dir.path() / "kept.s2");
  ProgramRun run = run_quorvel(dir.path(), {"--standard", "prog"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(read_file_bytes(dir.path() / "prog.s2"), kS2);
  EXPECT_EQ(status_of(dir.path() / "prog.s2").st_mode & 07777, 0600u);
  EXPECT_EQ(read_file_bytes(dir.path() / "kept.s2"), "earlier") << "a hard link keeps the old";
  // A new s2 file has the mode that the umask gives.
  fs::remove(dir.path() / "prog.s2");
  run = quorvel_after(dir.path(), "umask 027", {"--standard", "prog"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(status_of(dir.path() / "prog.s2").st_mode & 07777, 0640u);
  if (geteuid() != 0) {
    GTEST_SKIP() << "owners: only root may give a file away, so that part is NOT run";
  }
  // Root replaces a file of another user's, which stays theirs.
  ASSERT_EQ(chown((dir.path() / "prog.s2").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((dir.path() / "prog.s2").c_str(), 0604), 0);
  run = run_quorvel(dir.path(), {"--standard", "prog"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  struct stat replaced = status_of(dir.path() / "prog.s2");
  EXPECT_EQ(replaced.st_uid, 65534u);
  EXPECT_EQ(replaced.st_gid, 65534u);
  EXPECT_EQ(replaced.st_mode & 07777, 0604u);
  if (!fs::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "setpriv is missing: an ordinary user's run is NOT run";
  }
  // An ordinary user cannot give a file away: the new file is theirs, with the earlier mode.
  ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown((dir.path() / "prog.s2").c_str(), 0, 0), 0);
  ASSERT_EQ(chmod((dir.path() / "prog.s2").c_str(), 0646), 0);
  run = quorvel_as_a_user(dir.path(), {"--standard", "prog"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(run.standard_error, "");
  replaced = status_of(dir.path() / "prog.s2");
  EXPECT_EQ(replaced.st_uid, 65534u);
  EXPECT_EQ(replaced.st_mode & 07777, 0646u);
  EXPECT_EQ(read_file_bytes(dir.path() / "prog.s2"), kS2);
}

// A standard run on a hex file that is a FIFO, stopped halfway with its new file made, then sent
// `signal_number`, then given the rest. Returns how it ended.
int signalled_halfway(const fs::path& dir, const std::string& setup, int signal_number,
                      const std::string& hex) {
  mkfifo((dir / "prog.hex").c_str(), 0600);
  pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) {
      _exit(126);
    }
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    const std::string script = setup + "; exec \"$0\" --standard prog";
    execl("/bin/sh", "sh", "-c", script.c_str(), kProgram.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int writer = open((dir / "prog.hex").c_str(), O_WRONLY);
  const std::size_t half = hex.size() / 2;
  EXPECT_EQ(write(writer, hex.data(), half), static_cast<ssize_t>(half));
  const auto new_file_made = [&dir] {
    return std::any_of(fs::directory_iterator(dir), fs::directory_iterator(), [](const auto& e) {
      return e.path().filename().string().starts_with(".prog.s2.");
    });
  };
  for (int wait = 0; wait < 500 && !new_file_made(); ++wait) {
    usleep(10000);
  }
  usleep(50000);
  kill(child, signal_number);
  usleep(50000);
  EXPECT_EQ(write(writer, hex.data() + half, hex.size() - half),
            static_cast<ssize_t>(hex.size() - half));
  close(writer);
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(Signals, ASignalIgnoredAtTheStartStaysIgnored) {
  // Under nohup, or after trap '', the signal that is sent must not end the run.
  const std::string hex = large_hex();
  struct Case {
    const char* setup;
    int signal_number;
  };
  const Case cases[] = {
      {"trap '' INT", SIGINT},
      {"trap '' TERM", SIGTERM},
      {"trap '' HUP", SIGHUP},
      {"exec nohup \"$0\" --standard prog; exit", SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    TemporaryDirectory dir;
    const int status = signalled_halfway(dir.path(), c.setup, c.signal_number, hex);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    fs::remove(dir.path() / "prog.hex");
    fs::remove(dir.path() / "nohup.out");
    const std::map<std::string, std::string> left = listing(dir.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->first, "prog.s2");
  }
}

TEST(Limits, AFileSizeLimitFailsTheWriteAndLeavesNothing) {
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "prog.hex", large_hex());
  write_file_bytes(dir.path() / "prog.s2", "earlier");
  ProgramRun run = quorvel_after(dir.path(), "ulimit -f 4", {"--standard", "prog"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_error, diagnostic("prog.s2: File too large"));
  EXPECT_EQ(listing(dir.path()).size(), 2u);
  EXPECT_EQ(read_file_bytes(dir.path() / "prog.s2"), "earlier");
}

TEST(Limits, EveryS2NameThatTheDefaultModeWritesTheStandardModeWritesToo) {
  // Own names at the limit of a name, and paths at the limit of a path, in both modes; past
  // them, both refuse, and the diagnostic keeps its reason.
  const long name_max = pathconf("/tmp", _PC_NAME_MAX);
  TemporaryDirectory dir;
  for (bool standard : {false, true}) {
    SCOPED_TRACE(standard ? "--standard" : "the default mode");
    // ".hex" is one longer than ".s2": the hex name reaches the limit first.
    const std::string stem(static_cast<std::size_t>(name_max) - 4, standard ? 's' : 'd');
    write_file_bytes(dir.path() / (stem + ".hex"), kHex);
    ProgramRun run =
        standard ? run_quorvel(dir.path(), {"--standard", stem}) : run_quorvel(dir.path(), {stem});
    EXPECT_TRUE(ends_with_message(run, "Complete !!")) << run.standard_error;
    EXPECT_EQ(read_file_bytes(dir.path() / (stem + ".s2")), kS2);
  }
  // Paths of 4089 to 4094 characters to the s2 file, in directories of 250, as the run is
  // given them: from its working directory, where the test makes them too.
  const fs::path working = fs::current_path();
  fs::current_path(dir.path());
  const std::string level(250, 'l');
  std::string deep;
  for (int i = 0; i < 16; ++i) {
    deep += level + "/";
  }
  fs::create_directories(deep);
  for (std::size_t length = 4089; length <= 4094; ++length) {
    SCOPED_TRACE("a path of " + std::to_string(length));
    const std::string stem = deep + std::string(length - deep.size() - 3, 'p');
    write_file_bytes(stem + ".hex", kHex);
    for (bool standard : {false, true}) {
      ProgramRun run = standard ? run_quorvel(dir.path(), {"--standard", stem})
                                : run_quorvel(dir.path(), {stem});
      EXPECT_TRUE(ends_with_message(run, "Complete !!"))
          << (standard ? "--standard: " : "") << run.standard_error;
      EXPECT_EQ(read_file_bytes(stem + ".s2"), kS2);
      fs::remove(stem + ".s2");
    }
  }
  fs::current_path(working);
  const std::string too_long = deep + std::string(4100 - deep.size(), 'p');
  ProgramRun run = run_quorvel(dir.path(), {"--standard", too_long});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(run.standard_error.ends_with(".hex: File name too long\n")) << run.standard_error;
  EXPECT_NE(run.standard_error.find("..."), std::string::npos);
  EXPECT_EQ(run.standard_error.size(), 4097u) << "the line is full, and ends in its reason";
}

TEST(StandardOutput, AFailedWriteOfTheMessagesIsAFault) {
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "prog.hex", kHex);
  ProgramRun run =
      run_program(kProgram, {"quorvel", "--standard", "prog"}, dir.path(), "/dev/full");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_error, diagnostic("standard output: No space left on device"));
  EXPECT_EQ(read_file_bytes(dir.path() / "prog.s2"), kS2);
  run = run_program(kProgram, {"quorvel", "prog"}, dir.path(), "/dev/full");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.standard_error, "");
}

TEST(StandardOutput, ATerminalThatIsAlsoStandardInputIsNoHexFile) {
  // quorvel -o - - typed at a terminal: standard input and output are the same device, which is
  // no ordinary file, and the S-records go to it. The terminal neither echoes nor translates, so
  // that what arrives is the S-records' bytes.
  TemporaryDirectory dir;
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0) {
    GTEST_SKIP() << "no terminal can be opened here: NOT run";
  }
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string device = ptsname(terminal);
  const int other_end = open(device.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other_end, 0);
  struct termios mode {};
  ASSERT_EQ(tcgetattr(other_end, &mode), 0);
  mode.c_lflag &= ~tcflag_t{ECHO};
  mode.c_iflag &= ~tcflag_t{ICRNL};
  mode.c_oflag &= ~tcflag_t{OPOST};
  ASSERT_EQ(tcsetattr(other_end, TCSANOW, &mode), 0);
  // Held open until the end, so that the device keeps what the run wrote after it has ended.
  const fs::path errors = dir.path() / "errors";
  pid_t child = fork();
  if (child == 0) {
    const int tty = open(device.c_str(), O_RDWR | O_NOCTTY);
    const int error_fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (tty < 0 || error_fd < 0 || dup2(tty, STDIN_FILENO) < 0 || dup2(tty, STDOUT_FILENO) < 0 ||
        dup2(error_fd, STDERR_FILENO) < 0 || chdir(dir.path().c_str()) != 0) {
      _exit(126);
    }
    execl(kProgram.c_str(), "quorvel", "-o", "-", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Line by line, as typed, then the end of the input at the start of a line.
  std::string typed;
  for (char c : kHex) {
    if (c != '\r') {
      typed += c;
    }
  }
  typed += '\x04';
  EXPECT_EQ(write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::string shown;
  char buffer[256];
  // A run that writes nothing must not stop the test: at most 10 s for each piece.
  struct pollfd ready = {terminal, POLLIN, 0};
  while (shown.size() < kS2.size() && poll(&ready, 1, 10000) == 1) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(other_end);
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(read_file_bytes(errors), "");
  EXPECT_EQ(shown, kS2);
}

TEST(HexFile, ADirectoryIsNoHexFile) {
  TemporaryDirectory dir;
  fs::create_directory(dir.path() / "prog.hex");
  ProgramRun run = run_quorvel(dir.path(), {"--standard", "prog"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_error, diagnostic("prog.hex: Is a directory"));
}

// ---- every system call of the checks, failing in turn ----

// Each of `calls` that quorvel made in `dir`, in order, as strace shows them: the name and its
// arguments.
std::vector<std::string> traced_calls(const fs::path& dir, const std::vector<std::string>& calls,
                                      const std::vector<std::string>& arguments) {
  std::string traced;
  for (const std::string& call : calls) {
    traced += (traced.empty() ? "" : ",") + call;
  }
  const fs::path log = dir.parent_path() / (dir.filename().string() + ".strace");
  std::vector<std::string> argv = {"strace",          "-qq",   "-o", log.string(), "-e",
                                   "trace=" + traced, kProgram};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  run_program("/usr/bin/strace", argv, dir);
  std::vector<std::string> made;
  std::string text = read_file_bytes(log);
  fs::remove(log);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    for (const std::string& call : calls) {
      if (line.starts_with(call + "(")) {
        made.push_back(line);
      }
    }
    at = end + 1;
  }
  return made;
}

// How often each of `calls` was made by quorvel in `dir`, as strace counts them.
std::map<std::string, int> count_calls(const fs::path& dir, const std::vector<std::string>& calls,
                                       const std::vector<std::string>& arguments) {
  std::map<std::string, int> counts;
  for (const std::string& line : traced_calls(dir, calls, arguments)) {
    ++counts[line.substr(0, line.find('('))];
  }
  return counts;
}

// Whether strace can run here, and so the traced tests.
bool strace_runs() {
  return fs::exists("/usr/bin/strace") &&
         run_program("/usr/bin/strace", {"strace", "-qq", "-o", "/dev/null", "true"}, "/")
                 .exit_status == 0;
}

TEST(FailingSystemCalls, EveryLookupReadAndRemovalOfAStandardRunOverALink) {
  // prog.s2 is a link to real.s2, an earlier s2 file. Each call in turn fails with EIO. Whatever
  // fails, the hex file keeps every byte, the link stays, and nothing is left but the hex file,
  // the link and real.s2: as it was, or converted on success.
#if defined(QUORVEL_SANITIZED)
  GTEST_SKIP() << "a sanitized build makes calls of its own under strace: run in the plain build";
#endif
  if (!strace_runs()) {
    GTEST_SKIP() << "strace is missing, or cannot trace here: NOT run";
  }
  const std::string hex = large_hex();
  const std::vector<std::string> calls = {"newfstatat", "fstat",  "readlink", "read",
                                          "unlinkat",   "unlink", "renameat", "openat",
                                          "faccessat",  "fchown", "fchmod",   "getrandom"};
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "prog.hex", hex);
  write_file_bytes(dir.path() / "real.s2", "earlier");
  fs::create_symlink("real.s2", dir.path() / "prog.s2");
  const std::vector<std::string> arguments = {"--standard", "prog"};
  const std::map<std::string, int> counts = count_calls(dir.path(), calls, arguments);
  ASSERT_GT(counts.at("readlink"), 0);
  ASSERT_GT(counts.at("read"), 0);
  const std::string converted = read_file_bytes(dir.path() / "real.s2");
  int failed_runs = 0;
  for (const auto& [call, count] : counts) {
    for (int when = 1; when <= count; ++when) {
      SCOPED_TRACE(call + " number " + std::to_string(when) + " fails");
      write_file_bytes(dir.path() / "real.s2", "earlier");
      std::vector<std::string> argv = {
          "strace",    "-qq", "-o",
          "/dev/null", "-e",  "inject=" + call + ":error=EIO:when=" + std::to_string(when),
          kProgram};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      ProgramRun run = run_program("/usr/bin/strace", argv, dir.path());
      EXPECT_EQ(read_file_bytes(dir.path() / "prog.hex"), hex);
      EXPECT_EQ(fs::read_symlink(dir.path() / "prog.s2"), "real.s2");
      const std::map<std::string, std::string> left = listing(dir.path());
      EXPECT_EQ(left.size(), 3u);
      if (run.exit_status == 0) {
        EXPECT_EQ(left.at("real.s2"), converted);
      } else {
        ++failed_runs;
        EXPECT_EQ(run.exit_status, 1) << run.standard_error;
        EXPECT_EQ(left.at("real.s2"), "earlier");
        EXPECT_EQ(std::count(run.standard_error.begin(), run.standard_error.end(), '\n'), 1)
            << run.standard_error;
        EXPECT_EQ(run.standard_error.find("Success"), std::string::npos) << run.standard_error;
      }
    }
  }
  EXPECT_GT(failed_runs, 0);
}

TEST(Sync, TheNewFileIsSyncedBeforeTheRenameAndItsDirectoryAfterAndAFailureReplacesNothing) {
#if defined(QUORVEL_SANITIZED)
  GTEST_SKIP() << "a sanitized build makes calls of its own under strace: run in the plain build";
#endif
  if (!strace_runs()) {
    GTEST_SKIP() << "strace is missing, or cannot trace here: NOT run";
  }
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "prog.hex", kHex);
  write_file_bytes(dir.path() / "prog.s2", "earlier");
  const std::vector<std::string> calls = {"fsync", "fdatasync", "rename", "renameat", "renameat2"};
  std::vector<std::string> made = traced_calls(dir.path(), calls, {"--sync", "prog"});
  EXPECT_EQ(read_file_bytes(dir.path() / "prog.s2"), kS2);
  ASSERT_EQ(made.size(), 3u);
  EXPECT_TRUE(made[0].starts_with("fsync(")) << made[0];
  EXPECT_TRUE(made[1].starts_with("renameat(")) << made[1];
  EXPECT_NE(made[1].find("\"prog.s2\""), std::string::npos) << made[1];
  EXPECT_TRUE(made[2].starts_with("fsync(")) << made[2];
  EXPECT_NE(made[0].substr(0, made[0].find(')')), made[2].substr(0, made[2].find(')')))
      << "the file, then the directory";
  // Without --sync, nothing is synced.
  made = traced_calls(dir.path(), calls, {"--standard", "prog"});
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].starts_with("renameat(")) << made[0];
  // A failed sync of the new file replaces nothing and leaves nothing; one of the directory, after
  // the rename, still makes the status 1.
  for (int when : {1, 2}) {
    SCOPED_TRACE("fsync number " + std::to_string(when) + " fails");
    write_file_bytes(dir.path() / "prog.s2", "earlier");
    const ProgramRun run = run_program(
        "/usr/bin/strace",
        {"strace", "-qq", "-o", "/dev/null", "-e",
         "inject=fsync:error=EIO:when=" + std::to_string(when), kProgram, "-q", "--sync", "prog"},
        dir.path());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.standard_error,
              when == 1 ? diagnostic("prog.s2: Input/output error")
                        : diagnostic("./: Input/output error (the s2 file is replaced, but may not "
                                     "last a loss of power)"));
    EXPECT_EQ(read_file_bytes(dir.path() / "prog.s2"), when == 1 ? "earlier" : kS2);
    EXPECT_EQ(listing(dir.path()).size(), 2u) << "nothing beside the s2 file";
    EXPECT_EQ(read_file_bytes(dir.path() / "prog.hex"), kHex);
  }
}

}  // namespace
}  // namespace quorvel
