// The scripted platform: the platform calls acted out on the in-memory world of
// platform_scripted.h.

#include "textstream/platform_scripted.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "textstream/platform.h"

namespace quorvel::scripted {

namespace {

// Both standard handles lie below kFirstFileHandle, so a handle's number alone tells whether it
// has a slot in `handles`. The first opened file gets 100, the next 101.
constexpr platform::FileHandle kStandardOutputHandle = 1;
constexpr platform::FileHandle kStandardErrorHandle = 2;
constexpr platform::FileHandle kFirstFileHandle = 100;

World the_world;
// Open handles: the path each one is on, and how far it has read. Index = handle - first handle.
struct Handle {
  // Looked up in the world at each call, so two handles on one path share its bytes and its call
  // counters, while each keeps its own read position.
  std::string path;
  std::size_t position = 0;
  bool open = false;
};
std::vector<Handle> handles;

// Gives nullptr for a handle that was never given out or is closed, no_file among them. The
// pointer leads into `handles`, so the next new_handle or reset may leave it dangling.
Handle* find_handle(platform::FileHandle file) {
  if (file == kStandardOutputHandle) {
    static Handle standard_output;
    // Set afresh at each lookup, so nothing a call did to this handle lasts until the next one.
    standard_output = {kStandardOutput, 0, true};
    return &standard_output;
  }
  if (file == kStandardErrorHandle) {
    static Handle standard_error;
    standard_error = {kStandardError, 0, true};
    return &standard_error;
  }
  std::size_t index = static_cast<std::size_t>(file - kFirstFileHandle);
  // For a handle below the first one the subtraction has wrapped to a huge index; the comparison
  // of `file` itself turns it away before the index is used.
  if (file < kFirstFileHandle || index >= handles.size() || !handles[index].open) {
    return nullptr;
  }
  return &handles[index];
}

// Slots are only ever added, so a closed handle's number is not given out again until reset, and a
// stale handle is never mistaken for a newer file.
platform::FileHandle new_handle(const std::string& path) {
  handles.push_back({path, 0, true});
  ++the_world.files[path].open_handles;
  return kFirstFileHandle + static_cast<platform::FileHandle>(handles.size() - 1);
}

void log(std::string entry) {
  if (the_world.keep_log) {
    the_world.log.push_back(std::move(entry));
  }
}

File* find_file(const std::string& path) {
  auto found = the_world.files.find(path);
  return found == the_world.files.end() ? nullptr : &found->second;
}

}  // namespace

World& world() {
  return the_world;
}

// Drops the scripted faults, counters and log along with the files. Handles given out before
// become unknown, and numbering starts at 100 again.
void reset() {
  the_world = World{};
  the_world.files[kStandardOutput] = File{};
  handles.clear();
}

// The reference is to the file's live bytes: later writes show through it, and it must not be kept
// past the file's removal or a reset. A missing file reads as empty.
const std::string& contents(const std::string& path) {
  static const std::string none;
  const File* file = find_file(path);
  return file == nullptr ? none : file->bytes;
}

// With `matching` true, the entries that begin with `prefix`; with false, all the others, in the
// order of the calls either way. An entry shorter than the prefix does not match.
std::vector<std::string> logged_calls(std::string_view prefix, bool matching) {
  std::vector<std::string> calls;
  for (const std::string& entry : the_world.log) {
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
  // Logged before the checks, so a refused attempt shows in the log too.
  log(std::string("open input ") + path);
  File* file = scripted::find_file(path);
  if (file == nullptr || file->directory || file->refuse_open) {
    the_world.last_error = file == nullptr   ? scripted::kNoSuchFile
                           : file->directory ? scripted::kIsADirectory
                                             : scripted::kAccessDenied;
    return no_file;
  }
  return scripted::new_handle(path);
}

FileHandle open_existing_for_output(const char* path) {
  log(std::string("open existing output ") + path);
  File* file = scripted::find_file(path);
  if (file == nullptr || file->directory || file->read_only || file->refuse_open) {
    the_world.last_error = file == nullptr   ? scripted::kNoSuchFile
                           : file->directory ? scripted::kIsADirectory
                                             : scripted::kAccessDenied;
    return no_file;
  }
  // Only the bytes go: the entry keeps its scripted faults and its read and write counts.
  file->bytes.clear();
  return scripted::new_handle(path);
}

FileHandle create_for_output(const char* path) {
  log(std::string("create output ") + path);
  File* file = scripted::find_file(path);
  // refuse_open is not asked here, so a file can be scripted to refuse opening and still let
  // itself be created anew.
  if (file != nullptr && (file->directory || file->read_only || file->refuse_create)) {
    the_world.last_error = file->directory ? scripted::kIsADirectory : scripted::kAccessDenied;
    return no_file;
  }
  the_world.files[path].bytes.clear();
  return scripted::new_handle(path);
}

FileHandle create_new_for_output(const char* path) {
  log(std::string("create new output ") + path);
  if (scripted::find_file(path) != nullptr || the_world.refuse_create_new) {
    the_world.last_error = the_world.refuse_create_new ? scripted::kAccessDenied : 17;
    return no_file;
  }
  File& file = the_world.files[path];
  if (the_world.new_file_faults) {
    // Called before the handle exists, so faults set here already hold for the file's first write.
    // It is handed the File alone, without its name.
    the_world.new_file_faults(file);
  }
  return scripted::new_handle(path);
}

PathKind path_kind(const char* path) {
  File* file = scripted::find_file(path);
  if (file == nullptr) {
    return PathKind::none;
  }
  return file->directory          ? PathKind::directory
         : file->character_device ? PathKind::other
                                  : PathKind::regular;
}

char* resolve_link(const char*) {
  return nullptr;
}

bool may_write(const char* path) {
  File* file = scripted::find_file(path);
  // A path that names nothing passes, as does a directory without these flags: the question is
  // only meant for an existing file.
  if (file != nullptr && (file->read_only || file->refuse_open)) {
    the_world.last_error = scripted::kAccessDenied;
    return false;
  }
  return true;
}

bool replace_file(const char* from, const char* to) {
  log(std::string("replace ") + to + " with " + from);
  File* file = scripted::find_file(from);
  if (file == nullptr || the_world.refuse_replace) {
    the_world.last_error = file == nullptr ? scripted::kNoSuchFile : scripted::kAccessDenied;
    return false;
  }
  // Copied before the erase, which destroys what `file` points to. The copy carries the faults and
  // counters as well, and these replace the ones that `to` had.
  File moved = *file;
  the_world.files.erase(from);
  the_world.files[to] = moved;
  return true;
}

bool remove_file(const char* path) {
  log(std::string("remove ") + path);
  if (scripted::find_file(path) == nullptr || the_world.refuse_remove) {
    the_world.last_error = scripted::kAccessDenied;
    return false;
  }
  the_world.files.erase(path);
  return true;
}

unsigned long process_number() {
  // Fixed, so that whatever is built from it is the same in every run.
  return 1234;
}

void remove_on_interrupt(const char* path) {
  // Only recorded, with nullptr as an empty string; no signal is hooked and no file removed.
  the_world.removed_on_interrupt = path == nullptr ? "" : path;
}

bool is_same_file(FileHandle handle, const char* path) {
  log(std::string("identify ") + path);
  scripted::Handle* open = scripted::find_handle(handle);
  File* named = scripted::find_file(path);
  if (open == nullptr || named == nullptr) {
    return false;
  }
  // The link may be noted on either of the two files, but only one step is followed: if a names b
  // and b names c, then a and c count as different.
  return open->path == path || named->same_file_as == open->path ||
         the_world.files[open->path].same_file_as == path;
}

bool is_character_device(FileHandle handle) {
  scripted::Handle* open = scripted::find_handle(handle);
  return open != nullptr && the_world.files[open->path].character_device;
}

FileHandle standard_output() {
  return scripted::kStandardOutputHandle;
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
  // A successful call does not clear this, so it means something only right after a failure that
  // set it.
  return the_world.last_error;
}

int no_space_error() {
  return scripted::kNoSpace;
}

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
  log("read " + open->path + " " + std::to_string(size));
  // Calls are counted per file from 1, over all its handles. With read_fails_at 2 the first read
  // works and every later one fails.
  if (file.read_fails_at && call >= *file.read_fails_at) {
    the_world.last_error = scripted::kIoError;
    return -1;
  }
  // With 10 bytes and position 8, a read of 4 gives 2 and the next gives 0, the end of the file.
  // The inner min keeps the subtraction from wrapping when the file was cut shorter than the
  // position.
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
  log("write " + open->path + " " + std::to_string(size));
  // Unlike reads, writes can recover: with write_fails_at 3 and write_failures 2, calls 3 and 4
  // fail and call 5 works. The first comparison keeps the subtraction from wrapping.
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
    // With capacity 10 and 8 bytes stored, a write of 5 stores 2. The next stores none and returns
    // 0, which counts as failed but leaves last_error alone.
    count = std::min(count, *file.capacity - std::min(*file.capacity, file.bytes.size()));
  }
  if (count == 0) {
    ++file.failed_writes;
  }
  file.bytes.append(reinterpret_cast<const char*>(source), count);
  return static_cast<std::ptrdiff_t>(count);
}

bool close_file(FileHandle handle) {
  scripted::Handle* open = scripted::find_handle(handle);
  if (open == nullptr || handle == scripted::kStandardOutputHandle) {
    return false;
  }
  // Closed even when refuse_close makes the call report failure, so a second close finds no handle
  // and gives false without a log entry.
  open->open = false;
  File& file = the_world.files[open->path];
  --file.open_handles;
  log("close " + open->path);
  if (file.refuse_close) {
    the_world.last_error = scripted::kIoError;
  }
  return !file.refuse_close;
}

void* allocate(std::size_t size) {
  // Refused requests are numbered too, so allocation_fails can pick the nth request whatever
  // became of those before it.
  std::size_t number = ++the_world.allocations;
  if (the_world.allocation_fails && the_world.allocation_fails(size, number)) {
    the_world.last_error = scripted::kNoMemory;
    return nullptr;
  }
  ++the_world.live_allocations;
  return std::malloc(size);
}

void release(void* memory) {
  // A refused allocation was never added to live_allocations, so releasing its nullptr must not
  // lower the count.
  if (memory != nullptr) {
    --the_world.live_allocations;
  }
  std::free(memory);
}

}  // namespace quorvel::platform
