// The text streams: buffering, the CR and 0x1A input translation, LF as CR LF on output, and the
// list of open streams that the end-of-process clean-up walks.

#include "textstream/textstream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "textstream/platform.h"

namespace quorvel {

namespace {

constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kEndOfData = 0x1A;

constexpr std::size_t kFileBufferSize = 4096;
// A console stream is written out at every line end; 134 bytes hold any line this tool prints.
constexpr std::size_t kConsoleBufferSize = 134;

}  // namespace

struct TextStream {
  platform::FileHandle file = platform::no_file;

  // Obtained at the first read or write. When no memory can be had the stream falls back to
  // `single_byte` and so makes one platform call per byte.
  unsigned char* buffer = nullptr;
  std::size_t size = 0;
  unsigned char single_byte = 0;

  // Input: bytes fetched and not yet taken, taken from buffer[next]. Output: bytes stored and not
  // yet written, which always start at buffer[0], so the next byte goes to buffer[count].
  std::size_t count = 0;
  std::size_t next = 0;

  bool pending_output = false;
  bool error_flag = false;
  bool line_buffered = false;
  bool end_of_data = false;  // input only: once the data ended, every later read says so

  TextStream* previous_open = nullptr;
  TextStream* next_open = nullptr;
};

namespace {

TextStream* open_streams = nullptr;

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
    platform::close_file(file);
    return nullptr;
  }
  TextStream* stream = new (memory) TextStream;
  stream->file = file;
  stream->line_buffered = platform::is_character_device(file);
  link_open(stream);
  return stream;
}

void obtain_buffer(TextStream* stream) {
  std::size_t size = stream->line_buffered ? kConsoleBufferSize : kFileBufferSize;
  stream->buffer = static_cast<unsigned char*>(platform::allocate(size));
  stream->size = size;
  if (stream->buffer == nullptr) {
    stream->buffer = &stream->single_byte;
    stream->size = 1;
  }
  stream->count = 0;
  stream->next = 0;
}

void release_buffer(TextStream* stream) {
  if (stream->buffer != &stream->single_byte) {
    platform::release(stream->buffer);
  }
  stream->buffer = nullptr;
  stream->size = 0;
  stream->count = 0;
  stream->next = 0;
}

// ---- input ----

// True when any of the bytes is a CR or 0x1A, the two bytes that reading translates. Eight bytes
// at a time: a byte of x is zero exactly where (x - 0x01..) & ~x & 0x80.. has its top bit set.
bool holds_translated_byte(const unsigned char* bytes, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, 8);
    std::uint64_t carriage_returns = word ^ (kOnes * kCarriageReturn);
    std::uint64_t end_marks = word ^ (kOnes * kEndOfData);
    if ((((carriage_returns - kOnes) & ~carriage_returns) | ((end_marks - kOnes) & ~end_marks)) &
        kHighs) {
      return true;
    }
  }
  for (; at < size; ++at) {
    if (bytes[at] == kCarriageReturn || bytes[at] == kEndOfData) {
      return true;
    }
  }
  return false;
}

// One platform read into the empty buffer; false when it brought nothing.
bool fill(TextStream* stream) {
  std::ptrdiff_t got = platform::read_file(stream->file, stream->buffer, stream->size);
  if (got < 0) {
    stream->error_flag = true;
  }
  if (got <= 0) {
    return false;
  }
  stream->count = static_cast<std::size_t>(got);
  stream->next = 0;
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

// ---- output ----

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
      stream->error_flag = true;
      result = -1;
      break;
    }
    written += static_cast<std::size_t>(put);
  }
  stream->count = 0;
  return result;
}

void store(TextStream* stream, unsigned char byte) {
  stream->buffer[stream->count++] = byte;
  stream->pending_output = true;
}

// The output translation: LF is stored as CR LF, every other byte as it is. store_text_if_room
// does the same for whole runs of text that fit in the buffer.
void put_char(TextStream* stream, unsigned char byte) {
  if (byte == kLineFeed) {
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

}  // namespace

TextStream* open_text_input(const char* path) {
  platform::FileHandle file = platform::open_for_input(path);
  return file == platform::no_file ? nullptr : new_stream(file);
}

TextStream* open_text_output(const char* path, const TextStream* input) {
  // Truncating the file that is being read would lose it before a byte of it is converted.
  if (input != nullptr && platform::is_same_file(input->file, path)) {
    return nullptr;
  }
  platform::FileHandle file = platform::open_existing_for_output(path);
  if (file == platform::no_file) {
    file = platform::create_for_output(path);
  }
  return file == platform::no_file ? nullptr : new_stream(file);
}

std::size_t read_chars(TextStream* stream, std::span<char> destination) {
  if (stream->buffer == nullptr) {
    obtain_buffer(stream);
  }
  // The common case, taken at once: the buffer holds all the characters asked for and none of
  // them needs translating.
  std::size_t n = destination.size();
  if (n != 0 && stream->count >= n && !stream->end_of_data &&
      !holds_translated_byte(stream->buffer + stream->next, n)) {
    std::memcpy(destination.data(), stream->buffer + stream->next, n);
    stream->next += n;
    stream->count -= n;
    return n;
  }
  std::size_t delivered = 0;
  while (delivered < destination.size()) {
    int character = take_char(stream);
    if (character < 0) {
      break;
    }
    destination[delivered++] = static_cast<char>(character);
  }
  return delivered;
}

int read_char(TextStream* stream) {
  if (stream->buffer == nullptr) {
    obtain_buffer(stream);
  }
  return take_char(stream);
}

int flush_stream(TextStream* stream) {
  return flush(stream);
}

int close_stream(TextStream* stream) {
  int result = flush(stream);
  if (!platform::close_file(stream->file)) {
    result = -1;
  }
  release_buffer(stream);
  unlink_open(stream);
  stream->~TextStream();
  platform::release(stream);
  return result;
}

bool store_text_if_room(TextStream* stream, std::string_view text) {
  if (stream->buffer == nullptr) {
    obtain_buffer(stream);
  }
  // Filling the buffer, or a line end on a console, would make a write to the file happen. Twice
  // the text always fits once each LF has become CR LF; only near the end of the buffer are the
  // line ends counted.
  if (stream->line_buffered && std::memchr(text.data(), kLineFeed, text.size()) != nullptr) {
    return false;
  }
  if (stream->count + 2 * text.size() >= stream->size) {
    std::size_t line_ends = 0;
    for (char character : text) {
      line_ends += character == kLineFeed;
    }
    if (stream->count + text.size() + line_ends >= stream->size) {
      return false;
    }
  }
  // Each run up to a line end is copied whole, then the line end as CR LF.
  if (!text.empty()) {
    stream->pending_output = true;
  }
  unsigned char* out = stream->buffer + stream->count;
  while (!text.empty()) {
    std::size_t run = std::min(text.find(static_cast<char>(kLineFeed)), text.size());
    std::memcpy(out, text.data(), run);
    out += run;
    text.remove_prefix(run);
    if (!text.empty()) {
      *out++ = kCarriageReturn;
      *out++ = kLineFeed;
      text.remove_prefix(1);
    }
  }
  stream->count = static_cast<std::size_t>(out - stream->buffer);
  return true;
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

namespace format_detail {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Produces the characters of one conversion, handing each to `emit`.
template <class Emit>
void format_conversion(const Conversion& conversion, const FormatValue* value, Emit emit) {
  if (conversion.type == '%') {
    emit('%');
    return;
  }
  // The body of the conversion, before padding to the width: at most 64 binary digits in hex.
  char digits[16];
  std::size_t digit_count = 0;
  std::string_view body;
  unsigned leading_zeros = 0;
  if (conversion.type == 'X') {
    for (std::uint64_t number = value->number; number != 0; number >>= 4) {
      digits[sizeof digits - ++digit_count] = kHexDigits[number & 0xF];
    }
    unsigned minimum = conversion.precision < 0 ? 1 : static_cast<unsigned>(conversion.precision);
    if (digit_count < minimum) {
      leading_zeros = minimum - static_cast<unsigned>(digit_count);
    }
    body = std::string_view(digits + sizeof digits - digit_count, digit_count);
  } else if (conversion.type == 'c') {
    digits[0] = static_cast<char>(value->number);
    body = std::string_view(digits, 1);
  } else {
    body = value->text;
    if (conversion.precision >= 0 && body.size() > static_cast<std::size_t>(conversion.precision)) {
      body = body.substr(0, static_cast<std::size_t>(conversion.precision));
    }
  }
  std::size_t produced = leading_zeros + body.size();
  unsigned padding =
      conversion.width > produced ? conversion.width - static_cast<unsigned>(produced) : 0;
  // As in C, "0" pads numbers with zeros unless a precision or "-" is given.
  if (conversion.type == 'X' && conversion.zero_pad && conversion.precision < 0 &&
      !conversion.left_justify) {
    leading_zeros += padding;
    padding = 0;
  }
  if (!conversion.left_justify) {
    for (; padding > 0; --padding) {
      emit(' ');
    }
  }
  for (; leading_zeros > 0; --leading_zeros) {
    emit('0');
  }
  for (char character : body) {
    emit(character);
  }
  for (; padding > 0; --padding) {
    emit(' ');
  }
}

}  // namespace

int write_formatted(TextStream* stream, std::string_view format,
                    std::span<const FormatValue> values) {
  // A failure from an earlier call must not make this one fail, nor be forgotten after it.
  bool failed_before = stream->error_flag;
  stream->error_flag = false;
  if (stream->buffer == nullptr) {
    obtain_buffer(stream);
  }
  int produced = 0;
  auto emit = [stream, &produced](char character) {
    put_char(stream, static_cast<unsigned char>(character));
    ++produced;
  };
  std::size_t used = 0;
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format[at] != '%') {
      emit(format[at]);
      continue;
    }
    Conversion conversion = parse_conversion(format, at);
    at += conversion.length - 1;
    const FormatValue* value = nullptr;
    if (conversion.type != '%') {
      value = &values[used++];
    }
    format_conversion(conversion, value, emit);
  }
  int result = stream->error_flag ? -1 : produced;
  if (failed_before) {
    stream->error_flag = true;
  }
  return result;
}

}  // namespace format_detail

}  // namespace quorvel
