// Buffered text-mode streams on files and on standard output.
//
// Every stream is a text stream and does its own translation on raw bytes:
// - reading drops each CR (the byte after it is taken in its place) and ends the data at 0x1A;
// - writing stores each LF as CR LF and changes no other byte.
// Failures are reported only through results; the layer prints nothing. Formatted writes
// (write_text) are in textstream/format.h; the views of the buffers that the conversion's in-place
// path works in are in textstream/lending.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/platform.h"

namespace quorvel {

/// A buffered stream. Opaque: the operations below are all there is.
struct TextStream;

/// An existing file opened for reading; nullptr when it cannot be opened or set up.
TextStream* open_text_input(const char* path);

/// A file opened for writing: an existing one is cut to length 0, a missing one is created.
/// nullptr when it can be neither opened nor created, or the stream cannot be set up; and, when
/// `input` is given, when the file opened is the very file that `input` reads (last_stream_error
/// is then kNamesTheInput), or cannot be told apart from it. Nothing is cut before the file
/// opened has been seen to be another.
TextStream* open_text_output(const char* path, const TextStream* input = nullptr);

/// A stream on the process's standard input, read as a file is.
TextStream* open_standard_input();

/// An output stream on a file that is open already, such as one that the platform has just
/// created; nullptr when the stream cannot be set up, and the file is closed then.
TextStream* output_stream_on(platform::FileHandle file);

/// The file that the stream is open on, for looking at it (platform::look_up_open).
platform::FileHandle file_of(const TextStream* stream);

/// The system's code for the first platform read or write of the stream that failed (for a write
/// that made no progress, platform::no_space_error); 0 while none has.
int stream_failure(const TextStream* stream);

/// The byte that ends the data of a text file: reading stops at it, and an s2 file ends with it.
inline constexpr unsigned char kEndOfData = 0x1A;

/// The size of the blocks in which a file is read and written unless told otherwise.
inline constexpr std::size_t kDefaultBlockSize = 4096;

/// Blocks for reading and writing a file at the disk's speed.
inline constexpr std::size_t kDiskBlockSize = 64 * 1024;

/// Makes a stream on a file read or write in blocks of `size` bytes, when asked before its first
/// read or write; later, the stream keeps its blocks. A stream on a console keeps its line buffer.
void use_block_size(TextStream* stream, std::size_t size);

/// Writes out what is stored and gives back the buffer of a stream on a file, so that its next
/// write takes a buffer of `size` bytes: for a run that hands memory back while it writes. 0, or
/// -1 when the write failed. A stream on a console keeps its line buffer.
int use_smaller_blocks(TextStream* stream, std::size_t size);

/// Memory for the input streams of a run that reads several inputs in turn: each reads through
/// the same block, so that they take the memory of one. Kept by the caller past their closes; no
/// memory (null) when none could be had, and the streams then obtain their own.
struct InputBlock {
  unsigned char* memory = nullptr;
  std::size_t block_size = 0;
};
InputBlock make_input_block(std::size_t block_size);
void release_input_block(InputBlock& block);

/// Makes an input stream read in the block's size into the block, when asked before its first
/// read. A stream on a console keeps its line buffer.
void read_through(TextStream* stream, const InputBlock& block);

/// The next translated character as 0..255, or -1 at the end of the data; every later read then
/// reports the end again.
int read_char(TextStream* stream);

/// Where in the file the next byte to be read lies, counted in the file's own bytes from 0: after
/// read_char has delivered a character, that character lay one byte before.
std::uint64_t input_position(const TextStream* stream);

/// Writes out what is stored: 0 when all was written or nothing was waiting, -1 when a write
/// failed (the bytes not written are then discarded).
int flush_stream(TextStream* stream);

/// Flushes and closes the stream and releases it, whatever happens: 0, or -1 when the flush or the
/// close failed. The stream must not be used again.
int close_stream(TextStream* stream);

/// The system's code for the error of the platform call that failed last in a stream operation
/// (an open, a fill, a write, a close), for a report of the failure in the system's words
/// (platform::error_text); kNamesTheInput when open_text_output refused a path that names the
/// file being read. Asked right after the operation that failed.
int last_stream_error();
inline constexpr int kNamesTheInput = -1;

/// Writes `line` to standard error with the system's line end, in one go (in two when no memory is
/// left to join them), untranslated: a diagnostic for a person or a tool that reads the system's
/// own kind of lines. Reports nothing.
void write_diagnostic(std::string_view line);

/// The stream on the process's standard output; never closed by its users, but for
/// close_standard_output.
TextStream* standard_output_stream();

/// From now on standard output ends each line as the system's own tools do: LF alone on POSIX, CR
/// LF on Windows. Only for messages: S-records written there keep their CR LF.
void use_native_line_ends_on_standard_output();

/// Writes out what waits for standard output and closes it, for a run that must know that its
/// messages arrived: 0, or the system's code for the first write or the close that failed. Later
/// messages go nowhere.
int close_standard_output();

/// The end-of-process clean-up: flushes and closes every stream still open, reporting nothing,
/// and flushes the standard-output stream while leaving its file open.
void close_open_streams();

}  // namespace quorvel
