// The platform on Windows: KERNEL32 file handles.

#include <windows.h>

#include <cstdlib>

#include "textstream/platform.h"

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
  return create_file(path, GENERIC_WRITE, TRUNCATE_EXISTING);
}

FileHandle create_for_output(const char* path) {
  return create_file(path, GENERIC_WRITE, CREATE_ALWAYS);
}

FileHandle create_new_for_output(const char* path) {
  return from_handle(::CreateFileA(path, GENERIC_WRITE, kShareMode | FILE_SHARE_DELETE, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

PathKind path_kind(const char* path) {
  const DWORD attributes = ::GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return PathKind::none;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::directory : PathKind::regular;
}

char* resolve_link(const char*) {
  // The links of Windows are left as they are: the file is written at the name given.
  return nullptr;
}

bool may_write(const char* path) {
  const DWORD attributes = ::GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

bool replace_file(const char* from, const char* to) {
  return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool remove_file(const char* path) {
  return ::DeleteFileA(path) != 0;
}

unsigned long process_number() {
  return ::GetCurrentProcessId();
}

namespace {

const char* volatile interrupted_path = nullptr;

// Runs in a thread of its own: it removes the file (which was opened so that it can be deleted
// while open) and lets the system's own handler end the process.
BOOL WINAPI on_interrupt(DWORD) {
  if (const char* path = interrupted_path) {
    ::DeleteFileA(path);
  }
  return FALSE;
}

}  // namespace

void remove_on_interrupt(const char* path) {
  interrupted_path = path;
  ::SetConsoleCtrlHandler(on_interrupt, path != nullptr);
}

bool is_same_file(FileHandle file, const char* path) {
  // Opened for its attributes only, which neither reads nor changes the file.
  HANDLE named = ::CreateFileA(path, 0, kShareMode | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION open_file;
  BY_HANDLE_FILE_INFORMATION named_file;
  bool same = ::GetFileInformationByHandle(to_handle(file), &open_file) &&
              ::GetFileInformationByHandle(named, &named_file) &&
              open_file.dwVolumeSerialNumber == named_file.dwVolumeSerialNumber &&
              open_file.nFileIndexHigh == named_file.nFileIndexHigh &&
              open_file.nFileIndexLow == named_file.nFileIndexLow;
  ::CloseHandle(named);
  return same;
}

bool is_character_device(FileHandle file) {
  return ::GetFileType(to_handle(file)) == FILE_TYPE_CHAR;
}

FileHandle standard_output() {
  return from_handle(::GetStdHandle(STD_OUTPUT_HANDLE));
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
