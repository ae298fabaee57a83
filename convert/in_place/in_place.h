// The conversion's fast path: data records converted where they lie in the input buffer, in one
// of several forms of the same steps. Every record it takes is one that the record reader would
// take without a fault, with the same bytes, the same writes and the same reads before each
// write; the first record that it does not take is left to the reader. in_place_path.h defines
// the words it uses.
#pragma once

#include <cstdint>

#include "convert/address_window.h"
#include "convert/in_place/forms.h"
#include "convert/result_code.h"
#include "textstream/textstream.h"

namespace quorvel {
struct ImageWatch;
}

namespace quorvel::in_place {

/// Converts the data records under `base_address` that lie whole in the input buffer, one after
/// another, in `form`, and takes them: those that `window` keeps whole are written, those that it
/// drops whole are checked as fully and nothing is written for them, as the reader writes nothing
/// for the bytes outside an address window. A record that the buffer's end cuts is lent whole by
/// the stream after the next fill (lend_input_joined), when the reader would make that fill before
/// any write or fault of the record. Stops at the first record that it declines, with nothing taken
/// or written for it. Gives RC_COMPLETE, or RC_DISK_FULL when a write failed. `records` counts the
/// records taken. Unless `keep`, nothing is written for the records that `window` keeps either:
/// they are checked as fully, and their lines left to the watch. With a watch, each record kept is
/// told to it (image_watch.h's placed_record), which may decline it, and the bytes of the records
/// dropped are added into its count of them.
ResultCode convert_held_records(TextStream* input, TextStream* output, const AddressWindow& window,
                                std::uint32_t base_address, const Form& form,
                                std::uint64_t& records, bool keep = true,
                                ImageWatch* watch = nullptr);

}  // namespace quorvel::in_place
