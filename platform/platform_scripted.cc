// The scripted platform: the platform calls acted out on the in-memory world of
// platform_scripted.h.

#include "platform/platform_scripted.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace quorvel::scripted {

namespace {

// Acts out opens, reads, writes, lookups and renames on one global World of named in-memory files,
// failing where that World says so. An open follows links once and hands out a number for the path
// it reached; later calls turn the number back into that path and look the file up again. A file
// therefore has to be closed before it is renamed or removed. Standard input counts as closed
// until reset() has run, so a test calls reset() first, sets faults in world(), and then reads
// back bytes, counters and log.
constexpr platform::FileHandle kStandardOutputHandle = 1;
constexpr platform::FileHandle kStandardErrorHandle = 2;
constexpr platform::FileHandle kStandardInputHandle = 3;
// File handles start well above the three standard ones, so a number tells which kind it is: 100
// is the first file opened, 102 the third.
constexpr platform::FileHandle kFirstFileHandle = 100;

World the_world;
// Open handles: the path each one is on, and how far it has read. Index = handle - first handle.
struct Handle {
  std::string path;  // of the file whose bytes it reads or writes
  std::size_t position = 0;
  bool open = false;
  std::string name;  // as it was opened, for the log
};
// A closed slot stays in place, so no number is given out twice between resets. A pointer into the
// vector lasts only until the next new_handle, which may move the slots.
std::vector<Handle> handles;
Handle standard_input;  // read from where the last read stopped, until it is closed

Handle* find_handle(platform::FileHandle file) {
  if (file == kStandardOutputHandle) {
    static Handle standard_output;
    // Rebuilt from the World at every call, so nothing set in this Handle lasts; whether standard
    // output is closed is kept in the_world.
    standard_output = {kStandardOutput, 0, !the_world.standard_output_closed, kStandardOutput};
    return &standard_output;
  }
  if (file == kStandardInputHandle) {
    return standard_input.open ? &standard_input : nullptr;
  }
  if (file == kStandardErrorHandle) {
    static Handle standard_error;
    standard_error = {kStandardError, 0, true, kStandardError};
    return &standard_error;
  }
  // Below the first handle this subtraction gives a meaningless index, so the test on `file` comes
  // first and the index is not used. Handle 102 gives index 2.
  std::size_t index = static_cast<std::size_t>(file - kFirstFileHandle);
  if (file < kFirstFileHandle || index >= handles.size() || !handles[index].open) {
    return nullptr;
  }
  return &handles[index];
}

platform::FileHandle new_handle(const std::string& path, const std::string& name) {
  handles.push_back({path, 0, true, name});
  // The subscript would add an empty file for an unknown path, so callers make sure that the entry
  // exists. close_file takes the count back.
  ++the_world.files[path].open_handles;
  return kFirstFileHandle + static_cast<platform::FileHandle>(handles.size() - 1);
}

void log(std::string entry) {
  if (the_world.keep_log) {
    the_world.log.push_back(std::move(entry));
  }
}

// Takes the name literally, follows no link and adds no entry. The pointer stays good while other
// files are added, until this one is erased.
File* find_file(const std::string& path) {
  auto found = the_world.files.find(path);
  return found == the_world.files.end() ? nullptr : &found->second;
}

std::vector<std::string> directories;  // of the open directory handles, by handle

// Where a symbolic link at `path` leads.
std::string link_target(const std::string& path, const std::string& text) {
  if (!text.empty() && text[0] == '/') {
    return text;
  }
  const std::size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + text;
}

// The file whose bytes a path names: its symbolic links followed, and a hard link taken to its
// file. The path itself when nothing has the name; empty for a chain of links that does not end.
std::string resolve_node(std::string path) {
  // Forty links can be followed, since the forty-first pass finds the file at their end. One link
  // more, or a loop, runs out of passes and gives the empty path.
  for (int links = 0; links <= 40; ++links) {
    File* file = find_file(path);
    if (file == nullptr) {
      // A link to a missing file ends here with the path it leads to, which is where
      // create_for_output then makes the file.
      return path;
    }
    if (!file->link_to.empty()) {
      path = link_target(path, file->link_to);
      continue;
    }
    // A hard link is followed for one step only, so `same_file_as` has to name the entry that
    // holds the bytes itself.
    return file->same_file_as.empty() ? path : file->same_file_as;
  }
  return {};
}

// Opens the file that `path` names, which must exist, for reading, or for writing when
// `for_output`, which a read-only file refuses.
platform::FileHandle open_existing(const char* path, bool for_output) {
  const std::string node = resolve_node(path);
  File* file = node.empty() ? nullptr : find_file(node);
  if (file == nullptr || file->directory || file->refuse_open || (for_output && file->read_only)) {
    // The empty node is tested first because `file` is null in that case too, and the missing file
    // next because the later tests read through `file`.
    the_world.last_error = node.empty()      ? kTooManyLinks
                           : file == nullptr ? kNoSuchFile
                           : file->directory ? kIsADirectory
                                             : kAccessDenied;
    return platform::no_file;
  }
  // The handle works on the file at the end of the links, but the log shows the name that the
  // caller gave.
  return new_handle(node, path);
}

// Counts a lookup; true when it is the one that fails.
bool lookup_fails() {
  // Counted from 1, so a setting of 0 never matches. With 3, the third lookup alone fails and the
  // fourth works again.
  if (++the_world.lookups == the_world.lookup_fails_at) {
    the_world.last_error = kIoError;
    return true;
  }
  return false;
}

}  // namespace

World& world() {
  return the_world;
}

void reset() {
  // Assigned in place, so a reference from world() stays good. Pointers to its files do not, and
  // old handle numbers will be given out again for other files.
  the_world = World{};
  the_world.files[kStandardOutput] = File{};
  handles.clear();
  directories.clear();
  standard_input = {kStandardInput, 0, true, kStandardInput};
}

std::string node_of(const std::string& path) {
  return resolve_node(path);
}

// Links are not followed: for a path that may be a link, pass the result of node_of. The static
// empty string gives the returned reference something lasting to refer to.
const std::string& contents(const std::string& path) {
  static const std::string none;
  const File* file = find_file(path);
  return file == nullptr ? none : file->bytes;
}

std::vector<std::string> logged_calls(std::string_view prefix, bool matching) {
  std::vector<std::string> calls;
  for (const std::string& entry : the_world.log) {
    // substr stops at the end of a short entry, which then simply differs from the prefix. An
    // empty prefix matches every entry.
    if ((std::string_view(entry).substr(0, prefix.size()) == prefix) == matching) {
      calls.push_back(entry);
    }
  }
  return calls;
}

}  // namespace quorvel::scripted

namespace quorvel::platform {

using scripted::File;
using scripted::log;
using scripted::the_world;

FileHandle open_for_input(const char* path) {
  log(std::string("open input ") + path);
  return scripted::open_existing(path, false);
}

FileHandle open_existing_for_output(const char* path) {
  log(std::string("open existing output ") + path);
  return scripted::open_existing(path, true);
}

FileHandle create_for_output(const char* path) {
  log(std::string("create output ") + path);
  const std::string node = scripted::resolve_node(path);
  File* file = node.empty() ? nullptr : scripted::find_file(node);
  if (node.empty() ||
      (file != nullptr && (file->directory || file->read_only || file->refuse_create))) {
    // With a node that is not empty, only an existing file leads into this branch, so `file` is
    // not null when its fields are read.
    the_world.last_error = node.empty()      ? scripted::kTooManyLinks
                           : file->directory ? scripted::kIsADirectory
                                             : scripted::kAccessDenied;
    return no_file;
  }
  // Adds an empty file if there is none and leaves the bytes of an existing one alone; emptying it
  // is left to truncate_if_regular.
  the_world.files[node];
  return scripted::new_handle(node, path);
}

bool truncate_if_regular(FileHandle handle) {
  scripted::Handle* open = scripted::find_handle(handle);
  if (open == nullptr) {
    return false;
  }
  File& file = the_world.files[open->path];
  // A character device counts as success but keeps its bytes, so a test still sees what was
  // written to it before.
  if (!file.character_device) {
    log("truncate " + open->name);
    file.bytes.clear();
  }
  return true;
}

namespace {

PathStatus status_of(const std::string& path, const File* file) {
  PathStatus found;
  if (file == nullptr) {
    return found;
  }
  found.kind = !file->link_to.empty()   ? PathKind::link
               : file->directory        ? PathKind::directory
               : file->character_device ? PathKind::other
                                        : PathKind::regular;
  // A file's identity: the path that holds its bytes, as a number.
  const std::string& node = file->same_file_as.empty() ? path : file->same_file_as;
  found.identity = {1, std::hash<std::string>{}(node) | 1};
  found.permissions = {file->mode, file->owner, file->group};
  return found;
}

// Copies the code left in the_world, so the failure has to be recorded before this is called.
PathStatus failed_lookup() {
  PathStatus failed;
  failed.error = the_world.last_error;
  return failed;
}

}  // namespace

PathStatus look_up(const char* path) {
  log(std::string("look up ") + path);
  if (scripted::lookup_fails()) {
    return failed_lookup();
  }
  // The path is not resolved: a caller that gets PathKind::link asks read_link for the next step.
  return status_of(path, scripted::find_file(path));
}

PathStatus look_up_open(FileHandle handle) {
  scripted::Handle* open = scripted::find_handle(handle);
  log("look up open " + (open == nullptr ? std::string("?") : open->name));
  if (scripted::lookup_fails()) {
    return failed_lookup();
  }
  if (open == nullptr) {
    the_world.last_error = scripted::kIoError;
    return failed_lookup();
  }
  return status_of(open->path, &the_world.files[open->path]);
}

char* read_link(const char* path) {
  log(std::string("read link ") + path);
  if (scripted::lookup_fails()) {
    return nullptr;
  }
  File* file = scripted::find_file(path);
  if (file == nullptr || file->link_to.empty()) {
    the_world.last_error = 22;
    return nullptr;
  }
  // Taken through allocate, so it counts as an allocation and can be made to fail. The caller owns
  // the text and gives it back with release; the extra byte is the closing null.
  auto* text = static_cast<char*>(allocate(file->link_to.size() + 1));
  if (text != nullptr) {
    std::memcpy(text, file->link_to.c_str(), file->link_to.size() + 1);
  }
  return text;
}

int too_many_links_error() {
  return scripted::kTooManyLinks;
}

int is_a_directory_error() {
  return scripted::kIsADirectory;
}

DirectoryHandle open_directory(const char* path) {
  log(std::string("open directory ") + path);
  if (the_world.refuse_directory) {
    the_world.last_error = scripted::kAccessDenied;
    return no_directory;
  }
  scripted::directories.push_back(path);
  return static_cast<DirectoryHandle>(scripted::directories.size() - 1);
}

void close_directory(DirectoryHandle directory) {
  // Only logs: the name stays in the list, so later handles keep their numbers. `at` throws for a
  // handle that open_directory did not give.
  log("close directory " + scripted::directories.at(static_cast<std::size_t>(directory)));
}

std::size_t longest_name(DirectoryHandle) {
  return the_world.longest_name;
}

namespace {

// Adds no separator, so the directory has to end in one: "out/" and "a" give "out/a", but "out"
// and "a" give "outa".
std::string path_in(DirectoryHandle directory, const char* name) {
  return scripted::directories.at(static_cast<std::size_t>(directory)) + name;
}

}  // namespace

PathStatus look_up_in(DirectoryHandle directory, const char* name) {
  return look_up(path_in(directory, name).c_str());
}

bool may_write_in(DirectoryHandle directory, const char* name) {
  const std::string path = path_in(directory, name);
  log("may write " + path);
  if (scripted::lookup_fails()) {
    return false;
  }
  File* file = scripted::find_file(path);
  // A missing file passes, as there is nothing that refuses the write.
  if (file != nullptr && (file->read_only || file->refuse_open)) {
    the_world.last_error = scripted::kAccessDenied;
    return false;
  }
  return true;
}

FileHandle create_temporary(DirectoryHandle directory, const char* name, bool& taken) {
  const std::string path = path_in(directory, name);
  log("create new output " + path);
  if (the_world.removed_on_interrupt.size() == kMostRemovedOnInterrupt) {
    taken = false;
    the_world.last_error = scripted::kTooManyOpenFiles;
    return no_file;
  }
  taken = scripted::find_file(path) != nullptr;
  if (taken || the_world.refuse_create_new) {
    the_world.last_error = taken ? scripted::kExists : scripted::kAccessDenied;
    return no_file;
  }
  File& file = the_world.files[path];
  if (the_world.new_file_faults) {
    the_world.new_file_faults(file);
  }
  the_world.removed_on_interrupt.push_back(path);
  return scripted::new_handle(path, path);
}

void keep_on_interrupt() {
  the_world.removed_on_interrupt.clear();
}

namespace {

std::string octal(std::uint32_t value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + value % 8));
    value /= 8;
  } while (value != 0);
  return "0" + digits;
}

}  // namespace

bool take_permissions(FileHandle handle, const Permissions& earlier) {
  scripted::Handle* open = scripted::find_handle(handle);
  if (open == nullptr) {
    the_world.last_error = scripted::kIoError;
    return false;
  }
  File& file = the_world.files[open->path];
  log("set permissions " + open->name + " " + octal(earlier.mode) + " " +
      std::to_string(earlier.owner) + ":" + std::to_string(earlier.group));
  if (the_world.may_give_away) {
    file.owner = earlier.owner;
    file.group = earlier.group;
  }
  if (the_world.refuse_permissions) {
    the_world.last_error = scripted::kAccessDenied;
    return false;
  }
  file.mode = the_world.may_give_away ? earlier.mode : earlier.mode & ~std::uint32_t{06000};
  return true;
}

bool sync_file(FileHandle handle) {
  scripted::Handle* open = scripted::find_handle(handle);
  if (open == nullptr) {
    the_world.last_error = scripted::kIoError;
    return false;
  }
  log("sync " + open->name);
  if (the_world.files[open->path].refuse_sync) {
    the_world.last_error = scripted::kIoError;
    return false;
  }
  return true;
}

bool sync_directory(DirectoryHandle directory) {
  log("sync directory " + scripted::directories.at(static_cast<std::size_t>(directory)));
  if (the_world.refuse_directory_sync) {
    the_world.last_error = scripted::kIoError;
    return false;
  }
  return true;
}

bool rename_in(DirectoryHandle directory, const char* from, const char* to) {
  const std::string from_path = path_in(directory, from);
  const std::string to_path = path_in(directory, to);
  log("replace " + to_path + " with " + from_path);
  File* file = scripted::find_file(from_path);
  const bool refused =
      the_world.refuse_replace || ++the_world.replaces == the_world.replace_fails_at;
  if (file == nullptr || refused) {
    the_world.last_error = file == nullptr ? scripted::kNoSuchFile : scripted::kAccessDenied;
    return false;
  }
  File moved = *file;
  the_world.files.erase(from_path);
  the_world.files[to_path] = moved;
  return true;
}

bool remove_in(DirectoryHandle directory, const char* name) {
  const std::string path = path_in(directory, name);
  log("remove " + path);
  if (scripted::find_file(path) == nullptr || the_world.refuse_remove) {
    the_world.last_error = scripted::kAccessDenied;
    return false;
  }
  the_world.files.erase(path);
  return true;
}

bool random_number(std::uint64_t& value) {
  if (the_world.refuse_random) {
    the_world.last_error = scripted::kNoSuchFile;
    return false;
  }
  value = the_world.next_random++;
  return true;
}

bool is_character_device(FileHandle handle) {
  scripted::Handle* open = scripted::find_handle(handle);
  return open != nullptr && the_world.files[open->path].character_device;
}

FileHandle standard_output() {
  return scripted::kStandardOutputHandle;
}

FileHandle standard_input() {
  return scripted::kStandardInputHandle;
}

bool is_directory_separator(char c) {
  return c == '/';
}

FileHandle standard_error() {
  return scripted::kStandardErrorHandle;
}

std::string_view diagnostic_line_end() {
  return "\n";
}

int last_error() {
  return the_world.last_error;
}

int no_space_error() {
  return scripted::kNoSpace;
}

// Cuts the words to the room given and adds no closing null, so the caller must use the returned
// size. Code 28 gives the 8 characters "error 28".
std::size_t error_text(int code, std::span<char> out) {
  const std::string words = "error " + std::to_string(code);
  const std::size_t size = std::min(words.size(), out.size());
  std::memcpy(out.data(), words.data(), size);
  return size;
}

std::ptrdiff_t read_file(FileHandle handle, unsigned char* destination, std::size_t size) {
  scripted::Handle* open = scripted::find_handle(handle);
  if (open == nullptr) {
    return -1;
  }
  File& file = the_world.files[open->path];
  std::size_t call = ++file.reads;
  log("read " + open->name + " " + std::to_string(size));
  if (file.read_fails_at && call >= *file.read_fails_at) {
    the_world.last_error = scripted::kIoError;
    return -1;
  }
  // The inner min keeps the difference from wrapping if the file was cut after this handle had
  // read further. With 10 bytes and position 8, a read of 4096 gets 2, and the next gets 0, the
  // end of the file.
  std::size_t available = file.bytes.size() - std::min(open->position, file.bytes.size());
  std::size_t count = std::min(size, available);
  if (file.read_limit != 0) {
    count = std::min(count, file.read_limit);
  }
  std::memcpy(destination, file.bytes.data() + open->position, count);
  open->position += count;
  return static_cast<std::ptrdiff_t>(count);
}

std::ptrdiff_t write_file(FileHandle handle, const unsigned char* source, std::size_t size) {
  scripted::Handle* open = scripted::find_handle(handle);
  if (open == nullptr) {
    return -1;
  }
  File& file = the_world.files[open->path];
  std::size_t call = ++file.writes;
  log("write " + open->name + " " + std::to_string(size));
  // The subtraction cannot wrap because the call number was compared first. With write_fails_at 2
  // and write_failures 1, call 2 fails and call 3 writes again.
  if (file.write_fails_at && call >= *file.write_fails_at &&
      call - *file.write_fails_at < file.write_failures) {
    ++file.failed_writes;
    the_world.last_error = scripted::kIoError;
    return -1;
  }
  std::size_t count = size;
  if (file.write_limit != 0) {
    count = std::min(count, file.write_limit);
  }
  if (file.capacity) {
    // With a capacity of 10 and 8 bytes held, a write of 5 puts 2 and the next puts 0. The inner
    // min covers a file that already holds more than its capacity.
    count = std::min(count, *file.capacity - std::min(*file.capacity, file.bytes.size()));
  }
  if (count == 0) {
    ++file.failed_writes;
  }
  // Always added at the end, whatever the handle's position, so two handles on one file append in
  // turn.
  file.bytes.append(reinterpret_cast<const char*>(source), count);
  return static_cast<std::ptrdiff_t>(count);
}

bool close_file(FileHandle handle) {
  scripted::Handle* open = scripted::find_handle(handle);
  if (open == nullptr) {
    return false;
  }
  File& file = the_world.files[open->path];
  log("close " + open->name);
  if (handle == scripted::kStandardOutputHandle) {
    the_world.standard_output_closed = true;
  } else {
    open->open = false;
    --file.open_handles;
  }
  // A refusal comes after the handle has been marked closed, so a file handle is used up even when
  // its close fails.
  if (file.refuse_close) {
    the_world.last_error = scripted::kIoError;
  }
  return !file.refuse_close;
}

void* allocate(std::size_t size) {
  // Failed allocations take a number too, so a test can count through them and fail each in turn.
  std::size_t number = ++the_world.allocations;
  if (the_world.allocation_fails && the_world.allocation_fails(size, number)) {
    the_world.last_error = scripted::kNoMemory;
    return nullptr;
  }
  ++the_world.live_allocations;
  return std::malloc(size);
}

// Each block from allocate has to come back here, or live_allocations stays above zero. Null is
// accepted and not counted.
void release(void* memory) {
  if (memory != nullptr) {
    --the_world.live_allocations;
  }
  std::free(memory);
}

}  // namespace quorvel::platform
