// The text streams: buffering, the CR and 0x1A input translation, LF as CR LF on output, the
// in-place views of both buffers, and the list of open streams that the end-of-process clean-up
// walks.

#include "textstream/textstream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "textstream/lending.h"
#include "textstream/stream.h"

namespace quorvel {

using stream_detail::flush;
using stream_detail::obtain_buffer;
using stream_detail::put_char;

namespace {

// A console stream is written out at every line end; 134 bytes hold any line this tool prints.
constexpr std::size_t kConsoleBufferSize = 134;

TextStream* open_streams = nullptr;

int stream_error = 0;  // of the platform call that failed last

// Marks the stream failed by the platform call whose error was noted last; the first such error
// stays the stream's own.
void mark_failed(TextStream* stream) {
  stream->error_flag = true;
  if (stream->first_failure == 0) {
    stream->first_failure = stream_error;
  }
}

// Notes the error of the platform call that has just failed.
void note_failure() {
  stream_error = platform::last_error();
}

// The standard-output stream lives outside the allocator: it exists from the first message until
// the clean-up, whatever memory is left.
TextStream standard_output_storage;
bool standard_output_ready = false;

void link_open(TextStream* stream) {
  stream->next_open = open_streams;
  if (open_streams != nullptr) {
    open_streams->previous_open = stream;
  }
  open_streams = stream;
}

void unlink_open(TextStream* stream) {
  if (stream->previous_open != nullptr) {
    stream->previous_open->next_open = stream->next_open;
  } else {
    open_streams = stream->next_open;
  }
  if (stream->next_open != nullptr) {
    stream->next_open->previous_open = stream->previous_open;
  }
  stream->previous_open = stream->next_open = nullptr;
}

TextStream* new_stream(platform::FileHandle file) {
  void* memory = platform::allocate(sizeof(TextStream));
  if (memory == nullptr) {
    note_failure();
    platform::close_file(file);
    return nullptr;
  }
  TextStream* stream = new (memory) TextStream;
  stream->file = file;
  stream->line_buffered = platform::is_character_device(file);
  link_open(stream);
  return stream;
}

// A stream on the file that an open has just given, or none, with the open's error noted.
TextStream* stream_on(platform::FileHandle file) {
  if (file == platform::no_file) {
    note_failure();
    return nullptr;
  }
  return new_stream(file);
}

void release_buffer(TextStream* stream) {
  if (stream->buffer != &stream->single_byte && !stream->borrowed) {
    platform::release(stream->buffer);
  }
  stream->buffer = nullptr;
  stream->borrowed = false;
  stream->size = 0;
  stream->count = 0;
  stream->next = 0;
}

// ---- input ----

// One platform read of the buffer's size after the room kept before it, where the `count` unread
// bytes, if any, lie just before; false when it brought nothing. Once a fill has brought
// nothing, the file has ended, and no later fill asks the platform again.
bool fill(TextStream* stream) {
  if (stream->drained) {
    return false;
  }
  std::ptrdiff_t got =
      platform::read_file(stream->file, stream->buffer + stream->kept, stream->size);
  if (got < 0) {
    note_failure();
    mark_failed(stream);
  }
  if (got <= 0) {
    stream->drained = true;
    return false;
  }
  stream->next = stream->kept - stream->count;
  stream->count += static_cast<std::size_t>(got);
  stream->fetched += static_cast<std::uint64_t>(got);
  return true;
}

// The next raw byte, or -1 when the buffer is empty and a fill brings nothing.
int take_byte(TextStream* stream) {
  if (stream->count == 0 && !fill(stream)) {
    return -1;
  }
  --stream->count;
  return stream->buffer[stream->next++];
}

// The input translation, in its one place: a CR is dropped and the byte after it is used as it
// is (so of two CRs the second is delivered); 0x1A, or no byte at all, ends the data.
int take_char(TextStream* stream) {
  if (stream->end_of_data) {
    return -1;
  }
  int byte = take_byte(stream);
  if (byte == kCarriageReturn) {
    byte = take_byte(stream);
  }
  if (byte < 0 || byte == kEndOfData) {
    stream->end_of_data = true;
    return -1;
  }
  return byte;
}

}  // namespace

namespace stream_detail {

void obtain_buffer(TextStream* stream, std::size_t room_before) {
  std::size_t size = stream->line_buffered ? kConsoleBufferSize : stream->block_size;
  stream->buffer = static_cast<unsigned char*>(platform::allocate(room_before + size));
  stream->size = size;
  stream->kept = room_before;
  if (stream->buffer == nullptr) {
    stream->buffer = &stream->single_byte;
    stream->size = 1;
    stream->kept = 0;
  }
  stream->count = 0;
  stream->next = 0;
}

// Writes the stored bytes with as many platform writes as it takes. A write that fails or makes no
// progress ends the flush; the bytes not written are dropped either way, never tried again.
int flush(TextStream* stream) {
  if (!stream->pending_output) {
    return 0;
  }
  stream->pending_output = false;
  int result = 0;
  std::size_t written = 0;
  while (written < stream->count) {
    std::ptrdiff_t put =
        platform::write_file(stream->file, stream->buffer + written, stream->count - written);
    if (put <= 0) {
      stream_error = put < 0 ? platform::last_error() : platform::no_space_error();
      mark_failed(stream);
      result = -1;
      break;
    }
    written += static_cast<std::size_t>(put);
  }
  stream->count = 0;
  return result;
}

}  // namespace stream_detail

TextStream* open_text_input(const char* path) {
  return stream_on(platform::open_for_input(path));
}

TextStream* open_text_output(const char* path, const TextStream* input) {
  platform::FileHandle file = platform::open_existing_for_output(path);
  if (file == platform::no_file) {
    file = platform::create_for_output(path);
  }
  if (file == platform::no_file) {
    note_failure();
    return nullptr;
  }
  // Cutting the file that is being read would lose it before a byte of it is converted, so the
  // file is cut only once it is seen, by what is open, to be another; a check that cannot be made
  // refuses it.
  if (input != nullptr) {
    const platform::PathStatus opened = platform::look_up_open(file);
    const platform::PathStatus read = platform::look_up_open(input->file);
    const int error = opened.error != 0 ? opened.error : read.error;
    if (error != 0 || platform::same_file(opened, read)) {
      platform::close_file(file);
      stream_error = error != 0 ? error : kNamesTheInput;
      return nullptr;
    }
  }
  if (!platform::truncate_if_regular(file)) {
    note_failure();
    platform::close_file(file);
    return nullptr;
  }
  return new_stream(file);
}

TextStream* open_standard_input() {
  return new_stream(platform::standard_input());
}

TextStream* output_stream_on(platform::FileHandle file) {
  return new_stream(file);
}

platform::FileHandle file_of(const TextStream* stream) {
  return stream->file;
}

int stream_failure(const TextStream* stream) {
  return stream->first_failure;
}

std::uint64_t input_position(const TextStream* stream) {
  return stream->fetched - stream->count;
}

int read_char(TextStream* stream) {
  if (stream->buffer == nullptr) {
    obtain_buffer(stream, kInputKeptRoom);
  }
  return take_char(stream);
}

void use_block_size(TextStream* stream, std::size_t size) {
  // A stream that has its buffer keeps it: standard output, after the S-records of an input
  // before.
  if (stream->buffer == nullptr) {
    stream->block_size = size;
  }
}

int use_smaller_blocks(TextStream* stream, std::size_t size) {
  if (stream->line_buffered || stream->borrowed) {
    return 0;
  }
  const int result = flush(stream);
  if (stream->buffer != nullptr) {
    release_buffer(stream);
  }
  stream->block_size = size;
  return result;
}

InputBlock make_input_block(std::size_t block_size) {
  auto* memory = static_cast<unsigned char*>(platform::allocate(kInputKeptRoom + block_size));
  return {memory, memory == nullptr ? 0 : block_size};
}

void release_input_block(InputBlock& block) {
  platform::release(block.memory);
  block = {};
}

void read_through(TextStream* stream, const InputBlock& block) {
  if (stream->buffer != nullptr || block.memory == nullptr || stream->line_buffered) {
    return;
  }
  stream->buffer = block.memory;
  stream->borrowed = true;
  stream->kept = kInputKeptRoom;
  stream->size = block.block_size;
  stream->block_size = block.block_size;
}

std::span<const char> lend_input(TextStream* stream) {
  if (stream->buffer == nullptr) {
    obtain_buffer(stream, kInputKeptRoom);
  }
  // The fill that the next read would make, with the same outcome: nothing brought ends the data.
  if (!stream->end_of_data && stream->count == 0 && !fill(stream)) {
    stream->end_of_data = true;
  }
  if (stream->end_of_data) {
    stream->lent = 0;
    return {};
  }
  stream->lent = stream->count;
  return {reinterpret_cast<const char*>(stream->buffer + stream->next), stream->count};
}

std::size_t input_kept_room(const TextStream* stream) {
  return stream->buffer == nullptr ? kInputKeptRoom : stream->kept;
}

std::span<const char> lend_input_joined(TextStream* stream) {
  QUORVEL_CHECK(stream->buffer != nullptr && stream->count <= stream->kept,
                "lend_input_joined with more unread bytes than the room before the buffer");
  if (!stream->end_of_data) {
    // The unread bytes go just before the fill, which then reads the buffer's whole size.
    std::memmove(stream->buffer + stream->kept - stream->count, stream->buffer + stream->next,
                 stream->count);
    stream->next = stream->kept - stream->count;
    fill(stream);
  }
  return lend_input(stream);
}

void take_lent_input(TextStream* stream, std::size_t n) {
  QUORVEL_CHECK(n <= stream->lent, "take_lent_input takes more than lend_input lent");
  stream->next += n;
  stream->count -= n;
  stream->lent = 0;
}

std::span<char> lend_output(TextStream* stream) {
  if (stream->buffer == nullptr) {
    obtain_buffer(stream);
  }
  if (stream->line_buffered || stream->lf_alone || stream->count + 1 >= stream->size) {
    stream->lent = 0;
    return {};
  }
  stream->lent = stream->size - stream->count - 1;
  return {reinterpret_cast<char*>(stream->buffer + stream->count), stream->lent};
}

void take_lent_output(TextStream* stream, std::size_t n) {
  QUORVEL_CHECK(n <= stream->lent, "take_lent_output stores more than lend_output lent");
  stream->lent = 0;
  if (n != 0) {
    stream->count += n;
    stream->pending_output = true;
  }
}

int flush_stream(TextStream* stream) {
  return flush(stream);
}

int close_stream(TextStream* stream) {
  int result = flush(stream);
  if (!platform::close_file(stream->file)) {
    note_failure();
    result = -1;
  }
  release_buffer(stream);
  unlink_open(stream);
  stream->~TextStream();
  platform::release(stream);
  return result;
}

namespace {

// Whether a stored line end starts at stored[at]. No substr: nothing here may throw.
bool stored_line_end_at(std::string_view stored, std::size_t at) {
  return at + 1 < stored.size() && stored[at] == kStoredLineEnd[0] &&
         stored[at + 1] == kStoredLineEnd[1];
}

// Stores stored[at, end) one character at a time, each line end as the LF that it stores.
void put_stored(TextStream* stream, std::string_view stored, std::size_t at, std::size_t end) {
  for (; at < end; ++at) {
    const bool line_end = stored_line_end_at(stored, at);
    put_char(stream, line_end ? kLineFeed : static_cast<unsigned char>(stored[at]));
    at += line_end ? 1 : 0;
  }
}

}  // namespace

bool write_stored_pieces(TextStream* stream, std::string_view stored,
                         std::span<const std::size_t> piece_ends) {
  std::span<char> room = lend_output(stream);
  // A text that fills the buffer once, and whose rest fits in it then: the bytes that fill it,
  // one write, then the rest. Stored one piece after another, the same bytes would reach the
  // buffer's end at the same byte, and a write that succeeds would leave the same. When it
  // fails, what stays is the rest of the piece that filled the buffer, but for an LF whose CR
  // filled it: putting that LF ends when the write of the CR fails.
  const std::size_t fill = stream->size - stream->count;
  if (!room.empty() && stored.size() > room.size() && stored.size() - fill < stream->size) {
    const bool failed_before = stream_detail::begin_write(stream);
    std::memcpy(stream->buffer + stream->count, stored.data(), fill);
    stream->count = stream->size;
    stream->pending_output = true;
    if (flush(stream) == 0) {
      std::memcpy(stream->buffer, stored.data() + fill, stored.size() - fill);
      stream->count = stored.size() - fill;
      stream->pending_output = stream->count != 0;
    } else {
      auto piece = std::upper_bound(piece_ends.begin(), piece_ends.end(), fill - 1);
      const std::size_t piece_end =
          piece == piece_ends.end() ? stored.size() : std::min(*piece, stored.size());
      const bool split_line_end = stored_line_end_at(stored, fill - 1);
      put_stored(stream, stored, fill + (split_line_end ? 1 : 0), piece_end);
    }
    return stream_detail::end_write(stream, failed_before, 0) == 0;
  }
  // Otherwise whole pieces that fit in the lent room go in one copy, and the piece that would fill
  // it goes one character at a time in a write of its own.
  std::size_t at = 0;  // bytes of `stored`
  auto next = piece_ends.begin();
  while (next != piece_ends.end()) {
    auto fit = std::upper_bound(next, piece_ends.end(), at + room.size());
    if (fit != next) {
      std::size_t end = std::min(*(fit - 1), stored.size());
      if (end > at) {
        std::memcpy(room.data(), stored.data() + at, end - at);
        take_lent_output(stream, end - at);
      }
      at = end;
      next = fit;
    } else {
      std::size_t end = std::min(*next++, stored.size());
      bool failed_before = stream_detail::begin_write(stream);
      put_stored(stream, stored, at, end);
      at = end;
      if (stream_detail::end_write(stream, failed_before, 0) < 0) {
        return false;
      }
    }
    room = lend_output(stream);
  }
  return true;
}

int last_stream_error() {
  return stream_error;
}

namespace {

// Writes the bytes to standard error, continuing after short writes, until a write makes no
// progress.
void write_to_standard_error(const unsigned char* bytes, std::size_t size) {
  const platform::FileHandle error = platform::standard_error();
  for (std::size_t written = 0; written < size;) {
    std::ptrdiff_t put = platform::write_file(error, bytes + written, size - written);
    if (put <= 0) {
      break;
    }
    written += static_cast<std::size_t>(put);
  }
}

}  // namespace

void write_diagnostic(std::string_view line) {
  const std::string_view line_end = platform::diagnostic_line_end();
  const std::size_t size = line.size() + line_end.size();
  auto* bytes = static_cast<unsigned char*>(platform::allocate(size));
  // Without memory to join them, the line and its line end go in two writes: the line still
  // arrives, even if another process's may come between them.
  if (bytes == nullptr) {
    write_to_standard_error(reinterpret_cast<const unsigned char*>(line.data()), line.size());
    write_to_standard_error(reinterpret_cast<const unsigned char*>(line_end.data()),
                            line_end.size());
    return;
  }
  std::memcpy(bytes, line.data(), line.size());
  std::memcpy(bytes + line.size(), line_end.data(), line_end.size());
  write_to_standard_error(bytes, size);
  platform::release(bytes);
}

TextStream* standard_output_stream() {
  if (!standard_output_ready) {
    TextStream* stream = new (&standard_output_storage) TextStream;
    stream->file = platform::standard_output();
    stream->line_buffered = platform::is_character_device(stream->file);
    link_open(stream);
    standard_output_ready = true;
  }
  return &standard_output_storage;
}

void use_native_line_ends_on_standard_output() {
  standard_output_stream()->lf_alone = platform::diagnostic_line_end() == "\n";
}

int close_standard_output() {
  TextStream* stream = standard_output_stream();
  flush(stream);
  int failure = stream->first_failure;
  if (!platform::close_file(stream->file) && failure == 0) {
    failure = platform::last_error();
  }
  // What is written after this goes to no file, and fails there unseen.
  release_buffer(stream);
  stream->file = platform::no_file;
  return failure;
}

void close_open_streams() {
  while (open_streams != nullptr) {
    TextStream* stream = open_streams;
    if (stream == &standard_output_storage) {
      flush(stream);
      release_buffer(stream);
      unlink_open(stream);
      standard_output_ready = false;
    } else {
      close_stream(stream);
    }
  }
}

}  // namespace quorvel
