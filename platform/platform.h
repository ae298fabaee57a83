// The narrow platform interface beneath the text streams: files, standard output and memory.
//
// One implementation is linked into each program: platform_posix.cc on Linux, platform_win32.cc
// on Windows, or the scripted double platform_scripted.cc in the tests. Nothing here translates
// or buffers; every call does exactly one thing and reports it by its result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel::platform {

/// An open platform file: a descriptor or a handle, whichever the platform uses.
using FileHandle = std::intptr_t;
inline constexpr FileHandle no_file = -1;

/// Opens an existing file for reading only; never creates one. A directory is not a file.
FileHandle open_for_input(const char* path);

/// Opens an existing file for writing only, as it is: nothing is cut yet; never creates one.
FileHandle open_existing_for_output(const char* path);

/// Opens the file for writing only as it is, or creates it with normal (writable, unrestricted)
/// attributes when it is missing; nothing is cut yet.
FileHandle create_for_output(const char* path);

/// Cuts the open file to length 0 when it is an ordinary file; a device or a FIFO has no length
/// and is left as it is. False when the platform refuses.
bool truncate_if_regular(FileHandle file);

// ---- Looking at files, for the checks that guard the user's files ----
//
// Every lookup reports its failure: a check that cannot be made refuses what it guards, never
// lets it through.

/// What a path names: nothing, an ordinary file, a directory, a symbolic link (on POSIX; other
/// systems' links count as `other`), or anything else (a device, a FIFO, a socket).
enum class PathKind { none, regular, directory, link, other };

/// Who may do what with a file on POSIX: its permission bits, its owner and its group. Windows
/// keeps none here.
struct Permissions {
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

/// Tells two files apart: the device and inode, or on Windows the volume and file index.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// A lookup's answer. When `error` is not 0 the lookup failed, with that system code, and
/// nothing else is known.
struct PathStatus {
  PathKind kind = PathKind::none;
  FileIdentity identity;
  Permissions permissions;
  int error = 0;
};

/// Whether two lookups found the very same file. A file without an identity (a device on
/// Windows) is the same as no other.
inline bool same_file(const PathStatus& left, const PathStatus& right) {
  return left.error == 0 && right.error == 0 && left.identity == right.identity &&
         !(left.identity == FileIdentity{});
}

/// The path itself, a symbolic link at its end not followed; kind none when nothing has the name.
PathStatus look_up(const char* path);

/// The file that `file` is open on.
PathStatus look_up_open(FileHandle file);

/// The text of the symbolic link at `path`, in memory that release gives back; nullptr when it
/// cannot be read, with last_error telling why.
char* read_link(const char* path);

/// The codes for a chain of links that does not end, and for a directory where a file must be.
int too_many_links_error();
int is_a_directory_error();

// ---- Making a file beside another, for the standard mode's replacement ----

/// A directory held for working in it by the files' own names, so that no path grows past the
/// system's limit on the way; on Windows, the directory's name.
using DirectoryHandle = std::intptr_t;
inline constexpr DirectoryHandle no_directory = -1;

/// The directory `path`, which ends in a separator or is empty for the current directory;
/// no_directory when it cannot be held, with last_error telling why.
DirectoryHandle open_directory(const char* path);
void close_directory(DirectoryHandle directory);

/// The longest own name that a new file in the directory may have.
std::size_t longest_name(DirectoryHandle directory);

/// `name` in the directory, as look_up sees it.
PathStatus look_up_in(DirectoryHandle directory, const char* name);

/// Whether this process may write the existing file `name`: false for a read-only one, with
/// last_error telling why.
bool may_write_in(DirectoryHandle directory, const char* name);

/// The most files that create_temporary makes before keep_on_interrupt: the chips of a set.
inline constexpr std::size_t kMostRemovedOnInterrupt = 8;

/// Creates `name` in the directory, a name that no file has yet, for writing only, with the
/// permissions that a new file gets (0666 less the umask); on Windows it can be deleted while it
/// is open. From the moment it exists until keep_on_interrupt, an interruption of the process
/// (SIGINT, SIGTERM or SIGHUP that the process does not ignore; Ctrl-C, Ctrl-Break or closing the
/// console on Windows) removes it, with every other file made so since, then ends the process as
/// the interruption would have. A file size limit no longer ends the process: the write that
/// passes it fails. no_file when it cannot be created, with `taken` telling whether the name is
/// another file's, or when kMostRemovedOnInterrupt are made already (too many open files).
/// `name` must last until keep_on_interrupt.
FileHandle create_temporary(DirectoryHandle directory, const char* name, bool& taken);

/// Ends what create_temporary armed, for every file it made: an interruption ends the process as
/// it did before.
void keep_on_interrupt();

/// Gives the file that create_temporary has just made the mode of `earlier` and, where the
/// process may give files away, its owner and group. Where it may not (an ordinary user, or an
/// owner that the system cannot map here), the file stays the process's own, silently, and takes
/// the mode without its set-user and set-group bits. False when the mode cannot be set, with
/// last_error telling why. On Windows nothing is done: the new file has the permissions that its
/// directory gives every new file.
bool take_permissions(FileHandle file, const Permissions& earlier);

/// Writes what the file holds, its data and its attributes, through to the disk; false when the
/// system refuses, with last_error telling why.
bool sync_file(FileHandle file);

/// Writes the directory's names through to the disk, so that a rename in it lasts a loss of
/// power; false when the system refuses, with last_error telling why. On Windows nothing is
/// done: a directory cannot be flushed there.
bool sync_directory(DirectoryHandle directory);

/// Moves the file `from` to the name `to`, both in the directory, replacing the file that `to`
/// names (not what a link there leads to), in one step; false when the platform refuses.
bool rename_in(DirectoryHandle directory, const char* from, const char* to);

/// Removes the file `name` of the directory; false when the platform refuses.
bool remove_in(DirectoryHandle directory, const char* name);

/// 64 bits that no other process can guess, for a name that no one can take first: from the
/// system's random source (getrandom, or /dev/urandom where it has none) on POSIX; on Windows,
/// whose KERNEL32 has no such source, the performance counter, the process's and thread's ids,
/// the time and a count of the calls, mixed. False when none can be had, with last_error telling
/// why.
bool random_number(std::uint64_t& value);

/// True when the file is a character device, such as a console or a terminal.
bool is_character_device(FileHandle file);

/// The process's standard output, as it was at start-up. Never closed by the streams.
FileHandle standard_output();

/// The process's standard input, as it was at start-up.
FileHandle standard_input();

/// Whether `c` separates the directories of a path: "/", and on Windows the backslash too.
bool is_directory_separator(char c);

/// The process's standard error, as it was at start-up. Never closed.
FileHandle standard_error();

/// How a line of a diagnostic ends on standard error: as the system's own tools end their lines.
std::string_view diagnostic_line_end();

/// The system's code for the error of the platform call that failed last (errno, or
/// GetLastError on Windows). Asked right after the call that failed.
int last_error();

/// The code that stands for a write that made no progress: the device is full.
int no_space_error();

/// The system's own words for the error `code`, without a line end: at most out.size() bytes
/// of them, whose count it gives.
std::size_t error_text(int code, std::span<char> out);

/// One read of up to `size` bytes: the number read (0 at the end of the file), or -1 on failure.
std::ptrdiff_t read_file(FileHandle file, unsigned char* destination, std::size_t size);

/// One write of up to `size` bytes: the number written, which may be fewer than asked (0 when the
/// device has no room left), or -1 on failure.
std::ptrdiff_t write_file(FileHandle file, const unsigned char* source, std::size_t size);

/// Closes the file; false when the platform refuses.
bool close_file(FileHandle file);

/// Memory for streams and their buffers; nullptr when none can be had.
void* allocate(std::size_t size);
void release(void* memory);

}  // namespace quorvel::platform
