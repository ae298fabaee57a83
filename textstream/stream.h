// Inside the text streams: the stream's fields and the two translation steps, shared by the
// stream operations (textstream.cc) and the formatter (format.cc). Not for other modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "textstream/textstream.h"

// The checks of the debug and sanitizer builds: a broken promise between the stream and its
// caller stops the program there and says which.
#if defined(QUORVEL_CHECKS)
#define QUORVEL_CHECK(condition, message)                           \
  do {                                                              \
    if (!(condition)) {                                             \
      std::fprintf(stderr, "quorvel: check failed: %s\n", message); \
      std::abort();                                                 \
    }                                                               \
  } while (false)
#else
#define QUORVEL_CHECK(condition, message) static_cast<void>(0)
#endif

namespace quorvel {

inline constexpr unsigned char kCarriageReturn = 0x0D;
inline constexpr unsigned char kLineFeed = 0x0A;

struct TextStream {
  platform::FileHandle file = platform::no_file;

  // Obtained at the first read or write. When no memory can be had the stream falls back to
  // `single_byte` and so makes one platform call per byte. An input stream keeps `kept` bytes
  // of room before the `size` bytes that a fill reads, for unread bytes that a fill joins.
  unsigned char* buffer = nullptr;
  std::size_t size = 0;
  std::size_t kept = 0;
  unsigned char single_byte = 0;
  bool borrowed = false;  // the buffer is an InputBlock, which outlives the stream
  std::size_t block_size = kDefaultBlockSize;  // of a file's reads and writes

  // Input: bytes fetched and not yet taken, taken from buffer[next]. Output: bytes stored and not
  // yet written, which always start at buffer[0], so the next byte goes to buffer[count].
  std::size_t count = 0;
  std::size_t next = 0;

  bool pending_output = false;
  bool error_flag = false;
  int first_failure = 0;  // the system's code for the first platform read or write that failed
  bool line_buffered = false;
  bool lf_alone = false;     // output only: an LF is stored as it is, not as CR LF
  bool end_of_data = false;  // input only: once the data ended, every later read says so
  bool drained = false;      // input only: a fill brought nothing, so the file has ended

  // Input: the bytes that fills have brought from the file, all told.
  std::uint64_t fetched = 0;

  // How many bytes the last lend_input or lend_output lent, which the next take may not pass.
  std::size_t lent = 0;

  TextStream* previous_open = nullptr;
  TextStream* next_open = nullptr;
};

namespace stream_detail {

/// Gives the stream its buffer: 134 bytes on a console, its block size (4096 unless told
/// otherwise) otherwise, one byte without memory; an input stream asks for `room_before` bytes
/// of room before it.
void obtain_buffer(TextStream* stream, std::size_t room_before = 0);

/// Writes out what is stored: 0, or -1 when a write failed; the buffer is empty afterwards.
int flush(TextStream* stream);

inline void store(TextStream* stream, unsigned char byte) {
  stream->buffer[stream->count++] = byte;
  stream->pending_output = true;
}

/// The output translation, in its one place: LF is stored as CR LF (or, on a stream of messages
/// that ends its lines as the system does, as it is), every other byte as it is;
/// a full buffer, or a line end on a console, is written out at once.
inline void put_char(TextStream* stream, unsigned char byte) {
  if (byte == kLineFeed && !stream->lf_alone) {
    store(stream, kCarriageReturn);
    if (stream->count == stream->size && flush(stream) != 0) {
      return;
    }
  }
  store(stream, byte);
  if (stream->count == stream->size || (stream->line_buffered && byte == kLineFeed)) {
    flush(stream);
  }
}

/// The frame of every formatted write. A failure from an earlier call must neither make this one
/// fail nor be forgotten after it: begin_write notes and clears error_flag, end_write gives the
/// call's result (-1 when a flush inside it failed, else `produced`) and sets the flag again.
inline bool begin_write(TextStream* stream) {
  bool failed_before = stream->error_flag;
  stream->error_flag = false;
  if (stream->buffer == nullptr) {
    obtain_buffer(stream);
  }
  return failed_before;
}

inline int end_write(TextStream* stream, bool failed_before, int produced) {
  int result = stream->error_flag ? -1 : produced;
  if (failed_before) {
    stream->error_flag = true;
  }
  return result;
}

}  // namespace stream_detail

}  // namespace quorvel
