// The platform on Windows: KERNEL32 file handles.

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace quorvel::platform {

namespace {

// Other programs may read and write the files meanwhile: the streams take no lock.
constexpr DWORD kShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE to_handle(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}

FileHandle from_handle(HANDLE handle) {
  // INVALID_HANDLE_VALUE is -1, the same as no_file.
  return reinterpret_cast<FileHandle>(handle);
}

FileHandle create_file(const char* path, DWORD access, DWORD disposition) {
  return from_handle(::CreateFileA(path, access, kShareMode, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

FileHandle open_for_input(const char* path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open: it is no file to read.
  return create_file(path, GENERIC_READ, OPEN_EXISTING);
}

FileHandle open_existing_for_output(const char* path) {
  return create_file(path, GENERIC_WRITE, OPEN_EXISTING);
}

FileHandle create_for_output(const char* path) {
  // OPEN_ALWAYS, not CREATE_ALWAYS: nothing is cut before the file has been looked at.
  return create_file(path, GENERIC_WRITE, OPEN_ALWAYS);
}

bool truncate_if_regular(FileHandle file) {
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(to_handle(file));
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
    return false;
  }
  // Just opened, the file's pointer is at 0, where its end is set.
  return type != FILE_TYPE_DISK || ::SetEndOfFile(to_handle(file)) != 0;
}

namespace {

// What an open handle is. A device or a pipe has no file index: it gets no identity, and so is
// never taken for another file.
PathStatus status_of_handle(HANDLE handle) {
  PathStatus found;
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
    found.error = static_cast<int>(::GetLastError());
    return found;
  }
  if (type != FILE_TYPE_DISK) {
    found.kind = PathKind::other;
    return found;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(handle, &information)) {
    found.error = static_cast<int>(::GetLastError());
    return found;
  }
  const DWORD attributes = information.dwFileAttributes;
  // A link of Windows is written through, where it leads, never replaced: it counts as `other`.
  found.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? PathKind::other
               : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? PathKind::directory
                                                                : PathKind::regular;
  found.identity = {information.dwVolumeSerialNumber,
                    (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
  return found;
}

// The path joined to a directory's name, in `out`; false when it does not fit.
bool join(DirectoryHandle directory, const char* name, char (&out)[MAX_PATH]) {
  const char* prefix = reinterpret_cast<const char*>(directory);
  const std::size_t prefix_size = std::strlen(prefix);
  const std::size_t name_size = std::strlen(name);
  if (prefix_size + name_size >= MAX_PATH) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::memcpy(out, prefix, prefix_size);
  std::memcpy(out + prefix_size, name, name_size + 1);
  return true;
}

}  // namespace

PathStatus look_up(const char* path) {
  // Opened for its attributes only, which neither reads nor changes the file; a link is looked at
  // itself, a directory opens too.
  HANDLE handle = ::CreateFileA(path, 0, kShareMode | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    PathStatus found;
    const DWORD error = ::GetLastError();
    found.error = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                      ? 0
                      : static_cast<int>(error);
    return found;
  }
  PathStatus found = status_of_handle(handle);
  ::CloseHandle(handle);
  return found;
}

PathStatus look_up_open(FileHandle file) {
  return status_of_handle(to_handle(file));
}

char* read_link(const char*) {
  // Never asked: look_up calls no path of Windows a link.
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return nullptr;
}

int too_many_links_error() {
  return ERROR_CANT_RESOLVE_FILENAME;
}

int is_a_directory_error() {
  // What Windows itself says when a directory is opened as a file.
  return ERROR_ACCESS_DENIED;
}

DirectoryHandle open_directory(const char* path) {
  // The directory's name, kept for joining the names of its files to it.
  const std::size_t size = std::strlen(path) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy == nullptr) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return no_directory;
  }
  std::memcpy(copy, path, size);
  return reinterpret_cast<DirectoryHandle>(copy);
}

void close_directory(DirectoryHandle directory) {
  std::free(reinterpret_cast<char*>(directory));
}

std::size_t longest_name(DirectoryHandle directory) {
  // A file's own name holds at most 255 characters, and the whole path, given to the ANSI
  // calls, less than MAX_PATH.
  const std::size_t prefix_size = std::strlen(reinterpret_cast<const char*>(directory));
  const std::size_t room = prefix_size + 1 < MAX_PATH ? MAX_PATH - 1 - prefix_size : 0;
  return room < 255 ? room : 255;
}

PathStatus look_up_in(DirectoryHandle directory, const char* name) {
  char path[MAX_PATH];
  if (!join(directory, name, path)) {
    PathStatus failed;
    failed.error = static_cast<int>(::GetLastError());
    return failed;
  }
  return look_up(path);
}

bool may_write_in(DirectoryHandle directory, const char* name) {
  char path[MAX_PATH];
  if (!join(directory, name, path)) {
    return false;
  }
  const DWORD attributes = ::GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

namespace {

// What an interruption removes, whole, in memory of its own that is never given back while the
// handler's thread may read it: the paths, and how many of them are armed, each one counted only
// once its path is in place.
char interrupted_paths[kMostRemovedOnInterrupt][MAX_PATH];
std::atomic<std::size_t> removals_armed{0};

// Runs in a thread of its own: it removes the files (which were opened so that they can be
// deleted while open) and lets the system's own handler end the process.
BOOL WINAPI on_interrupt(DWORD) {
  const std::size_t armed = removals_armed.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < armed; ++i) {
    ::DeleteFileA(interrupted_paths[i]);
  }
  return FALSE;
}

}  // namespace

FileHandle create_temporary(DirectoryHandle directory, const char* name, bool& taken) {
  taken = false;
  if (removals_armed.load(std::memory_order_relaxed) == kMostRemovedOnInterrupt) {
    ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return no_file;
  }
  char path[MAX_PATH];
  if (!join(directory, name, path)) {
    return no_file;
  }
  HANDLE handle = ::CreateFileA(path, GENERIC_WRITE, kShareMode | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return no_file;
  }
  // Armed only once the file is this run's own; the handler once, for the first.
  const std::size_t armed = removals_armed.load(std::memory_order_relaxed);
  std::memcpy(interrupted_paths[armed], path, sizeof path);
  removals_armed.store(armed + 1, std::memory_order_release);
  if (armed == 0) {
    ::SetConsoleCtrlHandler(on_interrupt, TRUE);
  }
  return from_handle(handle);
}

void keep_on_interrupt() {
  ::SetConsoleCtrlHandler(on_interrupt, FALSE);
  removals_armed.store(0, std::memory_order_release);
}

bool take_permissions(FileHandle, const Permissions&) {
  return true;
}

bool sync_file(FileHandle file) {
  return ::FlushFileBuffers(to_handle(file)) != 0;
}

bool sync_directory(DirectoryHandle) {
  return true;
}

bool rename_in(DirectoryHandle directory, const char* from, const char* to) {
  char from_path[MAX_PATH];
  char to_path[MAX_PATH];
  return join(directory, from, from_path) && join(directory, to, to_path) &&
         ::MoveFileExA(from_path, to_path, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool remove_in(DirectoryHandle directory, const char* name) {
  char path[MAX_PATH];
  return join(directory, name, path) && ::DeleteFileA(path) != 0;
}

namespace {

// splitmix64's step: every bit of `value` moves every bit of the result.
std::uint64_t mixed(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EB;
  return value ^ (value >> 31);
}

}  // namespace

bool random_number(std::uint64_t& value) {
  // What KERNEL32 gives that another process cannot know to the tick: the performance counter,
  // read afresh for each call, beside the ids, the time and where the stack lies; and a count of
  // the calls, so that two calls within one tick still differ.
  static std::uint64_t state = 0;
  static std::uint64_t calls = 0;
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  const std::uint64_t parts[] = {
      static_cast<std::uint64_t>(counter.QuadPart),
      (std::uint64_t{::GetCurrentProcessId()} << 32) | ::GetCurrentThreadId(),
      (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime,
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&counter)),
      ++calls,
  };
  for (std::uint64_t part : parts) {
    state = mixed(state ^ part);
  }
  value = state;
  return true;
}

bool is_character_device(FileHandle file) {
  return ::GetFileType(to_handle(file)) == FILE_TYPE_CHAR;
}

FileHandle standard_output() {
  return from_handle(::GetStdHandle(STD_OUTPUT_HANDLE));
}

FileHandle standard_input() {
  return from_handle(::GetStdHandle(STD_INPUT_HANDLE));
}

bool is_directory_separator(char c) {
  return c == '/' || c == '\\';
}

FileHandle standard_error() {
  return from_handle(::GetStdHandle(STD_ERROR_HANDLE));
}

std::string_view diagnostic_line_end() {
  return "\r\n";
}

int last_error() {
  return static_cast<int>(::GetLastError());
}

int no_space_error() {
  return ERROR_DISK_FULL;
}

std::size_t error_text(int code, std::span<char> out) {
  // The system's message in its own language, without the line end it carries.
  DWORD size = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, out.data(),
                                static_cast<DWORD>(out.size()), nullptr);
  while (size > 0 && (out[size - 1] == '\n' || out[size - 1] == '\r' || out[size - 1] == ' ' ||
                      out[size - 1] == '.')) {
    --size;
  }
  return size;
}

std::ptrdiff_t read_file(FileHandle file, unsigned char* destination, std::size_t size) {
  DWORD got = 0;
  if (!::ReadFile(to_handle(file), destination, static_cast<DWORD>(size), &got, nullptr)) {
    return -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t write_file(FileHandle file, const unsigned char* source, std::size_t size) {
  DWORD put = 0;
  if (!::WriteFile(to_handle(file), source, static_cast<DWORD>(size), &put, nullptr)) {
    return -1;
  }
  return static_cast<std::ptrdiff_t>(put);
}

bool close_file(FileHandle file) {
  return ::CloseHandle(to_handle(file)) != 0;
}

void* allocate(std::size_t size) {
  return std::malloc(size);
}

void release(void* memory) {
  std::free(memory);
}

}  // namespace quorvel::platform
