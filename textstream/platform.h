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

/// Opens an existing file for writing only and cuts it to length 0; never creates one.
FileHandle open_existing_for_output(const char* path);

/// Creates a new file for writing only, with normal (writable, unrestricted) attributes.
FileHandle create_for_output(const char* path);

/// Creates a file that must not exist yet, for writing only, with the permissions that a new file
/// gets (0666 less the umask); no_file when it cannot, or when the name is taken. On Windows it
/// can be deleted while it is open.
FileHandle create_new_for_output(const char* path);

/// What a path names, any symbolic link followed.
enum class PathKind { none, regular, directory, other };
PathKind path_kind(const char* path);

/// The path that a symbolic link at `path` leads to, every link followed, in memory that
/// release gives back; nullptr when `path` is no symbolic link.
char* resolve_link(const char* path);

/// Whether this process may write the existing file `path`: false for a read-only one, with
/// last_error telling why.
bool may_write(const char* path);

/// Moves the file `from` to the name `to`, replacing the file that `to` names, in one step;
/// false when the platform refuses.
bool replace_file(const char* from, const char* to);

/// Removes the file `path`; false when the platform refuses.
bool remove_file(const char* path);

/// A number of this process, which no other process running now has.
unsigned long process_number();

/// From now on, an interruption of the process (SIGINT, SIGTERM or SIGHUP; Ctrl-C, Ctrl-Break or
/// closing the console on Windows) removes the file `path`, then ends the process as the
/// interruption would have ended it. nullptr stops that. `path` must last as long.
void remove_on_interrupt(const char* path);

/// True when `path` names the very file that `file` is open on (through a link, say): the same
/// device and inode, or on Windows the same volume and file index. False when it names no file.
bool is_same_file(FileHandle file, const char* path);

/// True when the file is a character device, such as a console or a terminal.
bool is_character_device(FileHandle file);

/// The process's standard output, as it was at start-up. Never closed by the streams.
FileHandle standard_output();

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
