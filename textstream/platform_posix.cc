// The platform on POSIX systems: file descriptors, with EINTR retried.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "textstream/platform.h"

namespace quorvel::platform {

namespace {

FileHandle open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? no_file : fd;
}

}  // namespace

FileHandle open_for_input(const char* path) {
  FileHandle file = open_retrying(path, O_RDONLY);
  if (file == no_file) {
    return no_file;
  }
  // A directory opens read-only on POSIX but is no file to read a program image from.
  struct stat status;
  if (::fstat(static_cast<int>(file), &status) != 0 || S_ISDIR(status.st_mode)) {
    ::close(static_cast<int>(file));
    return no_file;
  }
  return file;
}

FileHandle open_existing_for_output(const char* path) {
  return open_retrying(path, O_WRONLY | O_TRUNC);
}

FileHandle create_for_output(const char* path) {
  // 0666 less the umask: an ordinary writable file, nothing else restricted.
  return open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

FileHandle create_new_for_output(const char* path) {
  return open_retrying(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
}

PathKind path_kind(const char* path) {
  struct stat status;
  if (::stat(path, &status) != 0) {
    return PathKind::none;
  }
  return S_ISREG(status.st_mode)   ? PathKind::regular
         : S_ISDIR(status.st_mode) ? PathKind::directory
                                   : PathKind::other;
}

char* resolve_link(const char* path) {
  struct stat status;
  if (::lstat(path, &status) != 0 || !S_ISLNK(status.st_mode)) {
    return nullptr;
  }
  return ::realpath(path, nullptr);
}

bool may_write(const char* path) {
  return ::access(path, W_OK) == 0;
}

bool replace_file(const char* from, const char* to) {
  return ::rename(from, to) == 0;
}

bool remove_file(const char* path) {
  return ::unlink(path) == 0;
}

unsigned long process_number() {
  return static_cast<unsigned long>(::getpid());
}

namespace {

const char* volatile interrupted_path = nullptr;

// Async-signal-safe: the name was made before, and unlink, signal and raise may be called here.
extern "C" void on_interrupt(int signal_number) {
  if (const char* path = interrupted_path) {
    ::unlink(path);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

void remove_on_interrupt(const char* path) {
  interrupted_path = path;
  struct sigaction action {};
  action.sa_handler = path == nullptr ? SIG_DFL : on_interrupt;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(signal_number, &action, nullptr);
  }
}

bool is_same_file(FileHandle file, const char* path) {
  struct stat open_file;
  struct stat named;
  return ::fstat(static_cast<int>(file), &open_file) == 0 && ::stat(path, &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

bool is_character_device(FileHandle file) {
  struct stat status;
  return ::fstat(static_cast<int>(file), &status) == 0 && S_ISCHR(status.st_mode);
}

FileHandle standard_output() {
  // A reader that goes away (quorvel | head) must make a console write fail, not end the process
  // before the s2 file has been written out and closed.
  ::signal(SIGPIPE, SIG_IGN);
  return STDOUT_FILENO;
}

bool is_directory_separator(char c) {
  return c == '/';
}

FileHandle standard_error() {
  return STDERR_FILENO;
}

std::string_view diagnostic_line_end() {
  return "\n";
}

int last_error() {
  return errno;
}

int no_space_error() {
  return ENOSPC;
}

std::size_t error_text(int code, std::span<char> out) {
  const char* words = std::strerror(code);
  const std::size_t size = std::min(std::strlen(words), out.size());
  std::memcpy(out.data(), words, size);
  return size;
}

std::ptrdiff_t read_file(FileHandle file, unsigned char* destination, std::size_t size) {
  ssize_t got;
  do {
    got = ::read(static_cast<int>(file), destination, size);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -1 : got;
}

std::ptrdiff_t write_file(FileHandle file, const unsigned char* source, std::size_t size) {
  ssize_t put;
  do {
    put = ::write(static_cast<int>(file), source, size);
  } while (put < 0 && errno == EINTR);
  return put < 0 ? -1 : put;
}

bool close_file(FileHandle file) {
  // POSIX leaves the descriptor closed even when close reports EINTR, so it is not retried.
  return ::close(static_cast<int>(file)) == 0;
}

void* allocate(std::size_t size) {
  return std::malloc(size);
}

void release(void* memory) {
  std::free(memory);
}

}  // namespace quorvel::platform
