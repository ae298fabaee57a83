// Buffered text-mode streams on files and on standard output.
//
// Every stream is a text stream and does its own translation on raw bytes:
// - reading drops each CR (the byte after it is taken in its place) and ends the data at 0x1A;
// - writing stores each LF as CR LF and changes no other byte.
// Failures are reported only through results; the layer prints nothing. Formatted writes
// (write_text) are in textstream/format.h.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quorvel {

/// A buffered stream. Opaque: the operations below are all there is.
struct TextStream;

/// An existing file opened for reading; nullptr when it cannot be opened or set up.
TextStream* open_text_input(const char* path);

/// A file opened for writing: an existing one is cut to length 0, a missing one is created.
/// nullptr when it can be neither truncated nor created, or the stream cannot be set up; and,
/// when `input` is given, when `path` names the very file that `input` reads, which is then left
/// as it is.
TextStream* open_text_output(const char* path, const TextStream* input = nullptr);

/// Stores up to destination.size() translated characters and returns how many it stored. Fewer
/// than asked means that the data ended (end of file, a 0x1A byte or a read error); every later
/// read then reports the end again.
std::size_t read_chars(TextStream* stream, std::span<char> destination);

/// The next translated character as 0..255, or -1 at the end of the data.
int read_char(TextStream* stream);

/// Writes out what is stored: 0 when all was written or nothing was waiting, -1 when a write
/// failed (the bytes not written are then discarded).
int flush_stream(TextStream* stream);

/// Flushes and closes the stream and releases it, whatever happens: 0, or -1 when the flush or the
/// close failed. The stream must not be used again.
int close_stream(TextStream* stream);

/// Writes `text` in consecutive pieces exactly as one write_text(stream, "%s", piece) call per
/// piece would, and stops after the first piece during which a write to the file failed: false
/// then, true when none failed. Piece i ends where piece_ends[i] says, rising to text.size().
/// Pieces that fit in the buffer without filling it are stored in one copy, since no write to the
/// file can happen during any of those calls.
bool write_pieces(TextStream* stream, std::string_view text,
                  std::span<const std::size_t> piece_ends);

/// As write_pieces, for a text that is one line: its only LF, if it has one, is its last
/// character, so it is not searched for others. A line that fits in the buffer without filling
/// it is stored in one copy, its LF as kStoredLineEnd.
bool write_line_pieces(TextStream* stream, std::string_view line,
                       std::span<const std::size_t> piece_ends);

/// As write_pieces, for a text given in the form that the stream stores: each line end is
/// kStoredLineEnd, and the pieces end at counts of stored bytes, never between the CR and the LF of
/// a line end. It stores and writes what write_pieces does for the same text with LFs.
bool write_stored_pieces(TextStream* stream, std::string_view stored,
                         std::span<const std::size_t> piece_ends);

/// The bytes that the input buffer holds from the next one on, as the file has them (no CR
/// dropped, no 0x1A seen), for a reader that checks and takes whole records where they lie. An
/// empty buffer is filled first, exactly as the next read would fill it; empty once the data has
/// ended. Taking them is take_lent_input's.
std::span<const char> lend_input(TextStream* stream);

/// Takes the first `n` of the bytes that lend_input gave. The caller vouches that reading them
/// would have delivered the same: they hold no 0x1A, and a CR only right before an LF.
void take_lent_input(TextStream* stream, std::size_t n);

/// A line end as an output stream stores it: what an LF written through write_text becomes.
inline constexpr std::string_view kStoredLineEnd = "\r\n";

/// The room after the bytes stored in the output buffer, for a writer that places whole lines
/// where they will be written. Bytes placed there go to the file as they are, so a line end must
/// be placed as kStoredLineEnd. The room stops one byte short of the buffer's end, so that storing
/// in it can bring no write to the file: storing a text there is the same as writing it with
/// write_text. Empty on a console, where every line end is written out at once. Storing is
/// take_lent_output's.
std::span<char> lend_output(TextStream* stream);

/// Stores the first `n` bytes of the room that lend_output gave, as they were placed there.
void take_lent_output(TextStream* stream, std::size_t n);

/// The stream on the process's standard output; never closed by its users.
TextStream* standard_output_stream();

/// The end-of-process clean-up: flushes and closes every stream still open, reporting nothing,
/// and flushes the standard-output stream while leaving its file open.
void close_open_streams();

}  // namespace quorvel
