// The stream's buffers lent to a reader and a writer that work where the bytes lie: the record
// conversion checks and takes whole records in the input buffer, and places whole S2 lines in the
// output buffer's free room. Only the conversion uses this: its in-place path, and its S2 line
// (convert/s2_line.cc), which places whole lines and writes stored ones; everyone else reads and
// writes through textstream.h and format.h.
//
// Words used here and by the in-place path:
// - bytes are *lent* when the stream shows them to the caller, and *taken* when the caller tells
//   it how many of them it has used; nothing moves in between;
// - a text is in the *stored* form when each line end is kStoredLineEnd, as the output stream
//   stores an LF.
//
// The translations stay the stream's: what the caller may take as it lies, and how a line end
// lies in either buffer, is said here, in one place.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include "textstream/textstream.h"

namespace quorvel {

/// The bytes that the input buffer holds from the next one on, as the file has them (no CR
/// dropped, no 0x1A seen). An empty buffer is filled first, exactly as the next read would fill
/// it; empty once the data has ended.
std::span<const char> lend_input(TextStream* stream);

/// The room kept before the input buffer for unread bytes that lend_input_joined moves there: it
/// holds the longest record of a hex file. 0 once the stream has fallen back to one byte.
inline constexpr std::size_t kInputKeptRoom = 528;
std::size_t input_kept_room(const TextStream* stream);

/// As lend_input, after the next fill: the unread bytes, which must fit in input_kept_room, are
/// moved in front of the buffer, and the fill that the next read would make once they were taken
/// follows them, of the buffer's full size. So a record that the buffer's end cut is lent whole
/// when the fill brings its rest. When the fill brings nothing, the unread bytes alone.
std::span<const char> lend_input_joined(TextStream* stream);

/// Takes the first `n` of the bytes that lend_input gave. The caller vouches that reading them
/// would have delivered the same: they hold no 0x1A, and a CR only in a line end that
/// input_line_end found.
void take_lent_input(TextStream* stream, std::size_t n);

/// How many bytes of the lent input at `at` read as one LF: 1 for an LF, 2 for a CR LF, 0 for
/// anything else or for no byte at all.
inline std::size_t input_line_end(std::span<const char> lent, std::size_t at) {
  // CR LF first, as two bytes at once: most hex files end their lines so.
  if (at + 1 < lent.size() && std::memcmp(lent.data() + at, "\r\n", 2) == 0) {
    return 2;
  }
  return at < lent.size() && lent[at] == '\n' ? 1 : 0;
}

/// A line end as an output stream stores it: what an LF written through write_text becomes. The
/// same two bytes are the line end of a hex file with CR LF lines, which input_line_end reads.
inline constexpr std::string_view kStoredLineEnd = "\r\n";

/// The room after the bytes stored in the output buffer. Bytes placed there go to the file as they
/// are, so a line end must be placed as kStoredLineEnd. The room stops one byte short of the
/// buffer's end, so that storing in it can bring no write to the file: storing a text there is the
/// same as writing it with write_text. Empty on a console, where every line end is written out at
/// once.
std::span<char> lend_output(TextStream* stream);

/// Stores the first `n` bytes of the room that lend_output gave, as they were placed there.
void take_lent_output(TextStream* stream, std::size_t n);

/// Writes a text of any number of lines given in the stored form in consecutive pieces, exactly as
/// one write_text(stream, "%s", piece) call per piece would for the same text with LFs, and stops
/// after the first piece during which a write to the file failed: false then, true when none
/// failed. Piece i ends where piece_ends[i] says, at a count of stored bytes rising to
/// stored.size(), never between the CR and the LF of a line end.
bool write_stored_pieces(TextStream* stream, std::string_view stored,
                         std::span<const std::size_t> piece_ends);

}  // namespace quorvel
