// A scripted platform for tests: files in memory, standard output captured, and every platform
// failure on demand.
//
// Linked into a test program instead of a real platform. A test sets up `scripted::world()`,
// runs the code under test, then reads the files, the captured output and the log of calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::scripted {

/// The names under which standard output and standard error appear among the files.
inline const std::string kStandardOutput = "<stdout>";
inline const std::string kStandardError = "<stderr>";
inline const std::string kStandardInput = "<stdin>";

/// The error codes that the scripted calls give when they fail, and their words ("error 2").
enum ScriptedError : int {
  kNoSuchFile = 2,
  kIoError = 5,
  kNoMemory = 12,
  kAccessDenied = 13,
  kExists = 17,
  kIsADirectory = 21,
  kTooManyOpenFiles = 24,
  kNoSpace = 28,
  kTooManyLinks = 40,
};

struct File {
  std::string bytes;
  bool character_device = false;
  bool directory = false;
  bool read_only = false;    // opens for input; refuses to be opened for output
  std::string same_file_as;  // a hard link: the path of the file whose bytes this path names too
  std::string link_to;       // a symbolic link: the path it leads to, relative to the link's
                             // directory unless it starts with "/"
  // Its permission bits, owner and group; a new file gets 0644 (0666 less a umask of 022) and
  // the world's user.
  std::uint32_t mode = 0644;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;

  // Faults. Platform calls on this file are numbered from 1, reads and writes separately.
  bool refuse_open = false;
  bool refuse_create = false;
  bool refuse_close = false;
  bool refuse_sync = false;
  std::size_t read_limit = 0;                 // at most this many bytes per read (0: no limit)
  std::optional<std::size_t> read_fails_at;   // this read call and every later one fail
  std::size_t write_limit = 0;                // at most this many bytes per write (0: no limit)
  std::optional<std::size_t> write_fails_at;  // this write call and every later one fail...
  std::size_t write_failures = SIZE_MAX;      // ...or only this many of them
  std::optional<std::size_t> capacity;        // the device holds this many bytes, then writes 0

  // What happened to it.
  std::size_t reads = 0;
  std::size_t writes = 0;
  std::size_t failed_writes = 0;  // writes that failed or wrote nothing
  std::size_t open_handles = 0;
};

struct World {
  std::map<std::string, File> files;
  /// Asked for each allocation with its size and its number (from 1); true makes it fail.
  std::function<bool(std::size_t size, std::size_t number)> allocation_fails;
  std::size_t allocations = 0;
  std::size_t live_allocations = 0;
  int last_error = 0;  // of the call that failed last
  // Lookups (look_up, look_up_open, read_link, look_up_in, may_write_in) are numbered from 1;
  // this one fails with kIoError (0: none does).
  std::size_t lookup_fails_at = 0;
  std::size_t lookups = 0;
  std::size_t longest_name = 255;  // of every directory's files
  bool refuse_directory = false;   // open_directory fails
  // Faults of the calls that make and replace files by name, and what they did.
  bool refuse_create_new = false;
  bool refuse_replace = false;
  std::size_t replace_fails_at = 0;  // this rename, numbered from 1, fails (0: none does)
  std::size_t replaces = 0;
  bool refuse_remove = false;
  bool refuse_permissions = false;     // take_permissions cannot set the mode
  bool may_give_away = true;           // take_permissions may set another owner and group
  bool refuse_directory_sync = false;  // sync_directory fails
  // What random_number gives: this, then one more for each call; none at all when refused.
  std::uint64_t next_random = 0x1234;
  bool refuse_random = false;
  /// Asked with each file that create_temporary makes, to give it faults.
  std::function<void(File&)> new_file_faults;
  std::vector<std::string> removed_on_interrupt;  // the paths that an interruption would remove
  bool standard_output_closed = false;
  /// One line per platform call, for tests of order: "open input a.hex", "write a.s2 4096", ...
  std::vector<std::string> log;
  bool keep_log = true;  // off for benchmarks, whose runs would fill it
};

/// The world the platform calls act on. reset() starts a test afresh with standard output as an
/// ordinary (not character device) empty file.
World& world();
void reset();

/// The bytes of a file, or of standard output; an empty string for a missing file.
const std::string& contents(const std::string& path);

/// The path that holds the bytes that `path` names, its links followed; empty for a chain of
/// links that does not end.
std::string node_of(const std::string& path);

/// The logged calls that start with `prefix` ("write out ", "read "), in order; with `matching`
/// false, all the other calls.
std::vector<std::string> logged_calls(std::string_view prefix, bool matching = true);

}  // namespace quorvel::scripted
