// How the tool shows a name or an argument on a terminal, so that none can drive it: valid UTF-8
// as it is, and as \xNN each byte that is a control character or no part of a valid UTF-8
// character. A terminal that takes 8-bit controls reads 9B as the start of an escape sequence, as
// it reads ESC [, so the C1 controls are escaped as the C0 ones are, both as bytes and as the
// characters U+0080 to U+009F.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/fixed_text.h"
#include "common/hex_digits.h"

namespace quorvel {

/// What a byte shown as \xNN takes.
inline constexpr std::size_t kEscapedSize = 4;

/// The first piece of a text as it is shown: a whole UTF-8 character as it is, or a single byte
/// as \xNN.
struct ShownPiece {
  std::size_t bytes = 1;  // of the text; 1 when escaped
  bool escaped = false;

  std::size_t shown_size() const { return escaped ? kEscapedSize : bytes; }
};

/// The UTF-8 characters of two or more bytes that are shown as they are, by their first byte:
/// their length and the range of their second byte. The range leaves out the overlong forms
/// (C0, C1, E0 80 to 9F, F0 80 to 8F), the surrogates (ED A0 to BF), the code points above
/// 10FFFF (F4 90 and above, F5 to FF) and the C1 controls (C2 80 to 9F). Every later byte lies
/// in 80 to BF.
struct LeadByte {
  unsigned char first;
  unsigned char last;
  std::size_t length;
  unsigned char second_low;
  unsigned char second_high;
};

inline constexpr LeadByte kLeadBytes[] = {
    {0xC2, 0xC2, 2, 0xA0, 0xBF}, {0xC3, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF}, {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

/// The first piece of `text`, which is not empty. A byte that starts no character shown as it
/// is, a control character (00 to 1F, 7F) among them, is escaped alone, and the bytes after it
/// are pieces of their own: so the bytes of C2 9B, of a cut or overlong character, are escaped
/// one by one, and a piece starts at the same byte whether the text is read from its start or
/// from a piece's.
constexpr ShownPiece first_shown_piece(std::string_view text) {
  const auto byte = [text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char first = byte(0);
  if (first < 0x80) {
    return {1, first < 0x20 || first == 0x7F};
  }
  for (const LeadByte& lead : kLeadBytes) {
    if (first < lead.first || first > lead.last) {
      continue;
    }
    if (text.size() < lead.length || byte(1) < lead.second_low || byte(1) > lead.second_high) {
      break;
    }
    std::size_t at = 2;
    while (at < lead.length && byte(at) >= 0x80 && byte(at) <= 0xBF) {
      ++at;
    }
    if (at == lead.length) {
      return {lead.length, false};
    }
    break;
  }
  return {1, true};
}

/// How many bytes `text` takes shown.
constexpr std::size_t shown_size(std::string_view text) {
  std::size_t size = 0;
  while (!text.empty()) {
    const ShownPiece piece = first_shown_piece(text);
    size += piece.shown_size();
    text.remove_prefix(piece.bytes);
  }
  return size;
}

/// Appends `text` to `line` as it is shown, up to its last piece that fits whole, so that no
/// character and no escape is ever cut.
template <std::size_t kSize>
void append_shown(FixedText<kSize>& line, std::string_view text) {
  while (!text.empty()) {
    const ShownPiece piece = first_shown_piece(text);
    if (line.size + piece.shown_size() > line.bytes.size()) {
      return;
    }
    if (piece.escaped) {
      const auto byte = static_cast<unsigned char>(text[0]);
      line.append("\\x");
      line.append(std::string_view(&kUpperHexPairs[2 * std::size_t{byte}], 2));
    } else {
      line.append(std::string_view(text.data(), piece.bytes));
    }
    text.remove_prefix(piece.bytes);
  }
}

}  // namespace quorvel
