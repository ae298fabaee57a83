// The platform on POSIX systems: file descriptors, with EINTR retried.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/platform.h"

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
  const bool looked = ::fstat(static_cast<int>(file), &status) == 0;
  const int error = !looked ? errno : EISDIR;
  if (!looked || S_ISDIR(status.st_mode)) {
    ::close(static_cast<int>(file));
    errno = error;
    return no_file;
  }
  return file;
}

FileHandle open_existing_for_output(const char* path) {
  return open_retrying(path, O_WRONLY);
}

FileHandle create_for_output(const char* path) {
  // 0666 less the umask: an ordinary writable file, nothing else restricted.
  return open_retrying(path, O_WRONLY | O_CREAT, 0666);
}

bool truncate_if_regular(FileHandle file) {
  struct stat status;
  if (::fstat(static_cast<int>(file), &status) != 0) {
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    return true;
  }
  int result;
  do {
    result = ::ftruncate(static_cast<int>(file), 0);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

namespace {

PathStatus status_of(int result, const struct stat& status) {
  PathStatus found;
  if (result != 0) {
    // Only a name that is not there is an answer; every other failure leaves the path unknown.
    found.error = errno == ENOENT ? 0 : errno;
    return found;
  }
  found.kind = S_ISREG(status.st_mode)   ? PathKind::regular
               : S_ISDIR(status.st_mode) ? PathKind::directory
               : S_ISLNK(status.st_mode) ? PathKind::link
                                         : PathKind::other;
  found.identity = {static_cast<std::uint64_t>(status.st_dev),
                    static_cast<std::uint64_t>(status.st_ino)};
  found.permissions = {static_cast<std::uint32_t>(status.st_mode & 07777),
                       static_cast<std::uint32_t>(status.st_uid),
                       static_cast<std::uint32_t>(status.st_gid)};
  return found;
}

}  // namespace

PathStatus look_up(const char* path) {
  struct stat status;
  return status_of(::lstat(path, &status), status);
}

PathStatus look_up_open(FileHandle file) {
  struct stat status;
  PathStatus found = status_of(::fstat(static_cast<int>(file), &status), status);
  if (found.error == 0 && found.kind == PathKind::none) {
    found.error = errno;  // an open file that is not there is no answer either
  }
  return found;
}

char* read_link(const char* path) {
  // Read into memory that grows until the text fits with room to spare, which shows that it is
  // whole.
  for (std::size_t size = 256; size <= 65536; size *= 2) {
    auto* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) {
      return nullptr;
    }
    const ssize_t got = ::readlink(path, text, size);
    if (got >= 0 && static_cast<std::size_t>(got) < size) {
      text[got] = '\0';
      return text;
    }
    const int error = errno;
    std::free(text);
    if (got < 0) {
      errno = error;
      return nullptr;
    }
  }
  errno = ENAMETOOLONG;
  return nullptr;
}

int too_many_links_error() {
  return ELOOP;
}

int is_a_directory_error() {
  return EISDIR;
}

DirectoryHandle open_directory(const char* path) {
#if defined(O_PATH)
  // Held for the *at calls alone, so a directory that may be searched but not listed serves.
  constexpr int kFlags = O_PATH | O_DIRECTORY;
#else
  constexpr int kFlags = O_RDONLY | O_DIRECTORY;
#endif
  return open_retrying(*path == '\0' ? "." : path, kFlags);
}

void close_directory(DirectoryHandle directory) {
  ::close(static_cast<int>(directory));
}

std::size_t longest_name(DirectoryHandle directory) {
  // What fpathconf(_PC_NAME_MAX) answers, asked of the file system directly: the C library's
  // fpathconf carries a parser of the mount table, and its number reader, into a static executable.
  struct statfs system;
  return ::fstatfs(static_cast<int>(directory), &system) == 0 && system.f_namelen > 0
             ? static_cast<std::size_t>(system.f_namelen)
             : NAME_MAX;
}

PathStatus look_up_in(DirectoryHandle directory, const char* name) {
  struct stat status;
  return status_of(::fstatat(static_cast<int>(directory), name, &status, AT_SYMLINK_NOFOLLOW),
                   status);
}

bool may_write_in(DirectoryHandle directory, const char* name) {
  return ::faccessat(static_cast<int>(directory), name, W_OK, 0) == 0;
}

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// What an interruption removes: files of directories held open, by their own names. Set only
// while the signals are blocked, and read only by the handler.
volatile int interrupted_directories[kMostRemovedOnInterrupt] = {};
const char* volatile interrupted_names[kMostRemovedOnInterrupt] = {};
volatile std::size_t interrupted_count = 0;
struct sigaction earlier_actions[std::size(kInterrupts)];
bool armed[std::size(kInterrupts)] = {};

// Async-signal-safe: the names were made before, and unlinkat, signal and raise may be called
// here.
extern "C" void on_interrupt(int signal_number) {
  for (std::size_t i = 0; i < interrupted_count; ++i) {
    ::unlinkat(interrupted_directories[i], interrupted_names[i], 0);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kInterrupts) {
    sigaddset(&set, signal_number);
  }
  return set;
}

}  // namespace

FileHandle create_temporary(DirectoryHandle directory, const char* name, bool& taken) {
  if (interrupted_count == kMostRemovedOnInterrupt) {
    taken = false;
    errno = EMFILE;
    return no_file;
  }
  // A file larger than the process may write makes the write fail with EFBIG, so that the run
  // removes its new file and says why, instead of ending there. Left ignored if it was.
  struct sigaction file_size {};
  if (::sigaction(SIGXFSZ, nullptr, &file_size) == 0 && file_size.sa_handler != SIG_IGN) {
    file_size.sa_handler = SIG_IGN;
    sigemptyset(&file_size.sa_mask);
    file_size.sa_flags = 0;
    ::sigaction(SIGXFSZ, &file_size, nullptr);
  }
  // The signals wait while the file is made: the handler is armed only once the file is this
  // run's own, so that it can never remove a file of another process that has the same name.
  const sigset_t interrupts = interrupt_set();
  sigset_t earlier_mask;
  ::sigprocmask(SIG_BLOCK, &interrupts, &earlier_mask);
  int fd;
  do {
    fd = ::openat(static_cast<int>(directory), name,
                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  const int error = errno;
  taken = fd < 0 && error == EEXIST;
  if (fd >= 0) {
    interrupted_directories[interrupted_count] = static_cast<int>(directory);
    interrupted_names[interrupted_count] = name;
    interrupted_count = interrupted_count + 1;
  }
  // The handler once, for the first file; the others join it.
  if (fd >= 0 && interrupted_count == 1) {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kInterrupts); ++i) {
      // A signal that the process was started to ignore (nohup, trap '') stays ignored.
      armed[i] = ::sigaction(kInterrupts[i], nullptr, &earlier_actions[i]) == 0 &&
                 earlier_actions[i].sa_handler != SIG_IGN &&
                 ::sigaction(kInterrupts[i], &action, nullptr) == 0;
    }
  }
  ::sigprocmask(SIG_SETMASK, &earlier_mask, nullptr);
  errno = error;
  return fd < 0 ? no_file : fd;
}

void keep_on_interrupt() {
  const sigset_t interrupts = interrupt_set();
  sigset_t earlier_mask;
  ::sigprocmask(SIG_BLOCK, &interrupts, &earlier_mask);
  for (std::size_t i = 0; i < std::size(kInterrupts); ++i) {
    if (armed[i]) {
      ::sigaction(kInterrupts[i], &earlier_actions[i], nullptr);
      armed[i] = false;
    }
  }
  interrupted_count = 0;
  ::sigprocmask(SIG_SETMASK, &earlier_mask, nullptr);
}

bool take_permissions(FileHandle file, const Permissions& earlier) {
  const int fd = static_cast<int>(file);
  // The owner first: a change of owner clears the set-user and set-group bits that the mode sets.
  // An ordinary user may still give the file the earlier file's group, when it is one of theirs.
  bool given = ::fchown(fd, earlier.owner, earlier.group) == 0;
  if (!given && (errno == EPERM || errno == EINVAL)) {
    ::fchown(fd, static_cast<uid_t>(-1), earlier.group);
  } else if (!given) {
    return false;
  }
  const mode_t mode = given ? earlier.mode : earlier.mode & ~mode_t{S_ISUID | S_ISGID};
  int result;
  do {
    result = ::fchmod(fd, mode);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool sync_file(FileHandle file) {
  int result;
  do {
    result = ::fsync(static_cast<int>(file));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool sync_directory(DirectoryHandle directory) {
  // The handle may be held for the *at calls alone (O_PATH), which cannot be synced: the
  // directory is opened again, for reading, through it.
  int fd;
  do {
    fd = ::openat(static_cast<int>(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return false;
  }
  const bool synced = sync_file(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

bool rename_in(DirectoryHandle directory, const char* from, const char* to) {
  return ::renameat(static_cast<int>(directory), from, static_cast<int>(directory), to) == 0;
}

bool remove_in(DirectoryHandle directory, const char* name) {
  return ::unlinkat(static_cast<int>(directory), name, 0) == 0;
}

bool random_number(std::uint64_t& value) {
  // Without blocking: early in a boot, before the system's pool is ready, /dev/urandom answers.
  ssize_t got;
  do {
    got = ::getrandom(&value, sizeof value, GRND_NONBLOCK);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof value)) {
    return true;
  }
  const FileHandle source = open_retrying("/dev/urandom", O_RDONLY);
  if (source == no_file) {
    return false;
  }
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t have = 0;
  while (have < sizeof value) {
    const std::ptrdiff_t part = read_file(source, bytes + have, sizeof value - have);
    if (part <= 0) {
      const int error = part < 0 ? errno : EIO;
      ::close(static_cast<int>(source));
      errno = error;
      return false;
    }
    have += static_cast<std::size_t>(part);
  }
  ::close(static_cast<int>(source));
  return true;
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

FileHandle standard_input() {
  return STDIN_FILENO;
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
  // The English text, as strerror gives it in the C locale, without glibc's strerror path through
  // the message catalogues, which a static executable would carry.
#if defined(__GLIBC__)
  const char* words = ::strerrordesc_np(code);
#else
  const char* words = std::strerror(code);
#endif
  char unknown[32];
  if (words == nullptr) {
    std::snprintf(unknown, sizeof unknown, "Unknown error %d", code);
    words = unknown;
  }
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
