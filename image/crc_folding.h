// The CRC engine's fast loop for long runs: sixteen bytes at a time, folded into a 128-bit
// remainder by carry-less multiplication (PCLMULQDQ), where the processor has it. The plain loop
// through the tables (crc_engine.cc) is the rule; this one is checked against it.
//
// Every register of the engine is that of a 64-bit CRC whose polynomial is POLY times
// x^(64 - WIDTH): the engine holds a CRC of fewer bits where that one would. So one loop serves
// every width. The bytes of a block, in the order they are fed, are a polynomial of 128 terms; the
// remainder R stands for the bytes fed so far, up to the register's form: their raw CRC is that of
// R's sixteen bytes fed from 0. The next block B makes R x^128 + B, which is R's high half times
// x^192 plus its low half times x^128, each constant taken modulo the polynomial beforehand. Four
// remainders are folded side by side, each over every fourth block, by x^512 at a time, so that
// the multiplications of one wait for no other; at the end each is folded into the next.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

struct CrcEngine;

/// Whether this build has the folding loop and the processor runs it.
bool crc_folding_runs_here();

/// The constants that fold a remainder over `bits` bits, for the high half of the remainder and
/// its low half: x^(bits + 64) and x^bits modulo the 64-bit CRC's polynomial, which are
/// x^(bits + WIDTH) and x^(bits - 64 + WIDTH) modulo POLY in the register's form; for a reflected
/// register one term less each, which the reflected multiplication moves on by a term.
struct CrcFoldConstants {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
};

/// The constants of one remainder over the next block, and of four over the next four.
struct CrcFolding {
  CrcFoldConstants one_block;
  CrcFoldConstants four_blocks;
};

/// Folds `blocks` blocks of 16 bytes at `at` (at least one), read as the engine reads bytes, from
/// the register `raw`, and gives the remainder as sixteen bytes in the order they are to be fed:
/// their raw CRC from a register of 0 is that of every byte folded. Only where
/// crc_folding_runs_here.
void fold_crc_blocks(const CrcEngine& engine, std::uint64_t raw, const std::uint8_t* at,
                     std::size_t blocks, std::uint8_t (&remainder)[16]);

}  // namespace quorvel
