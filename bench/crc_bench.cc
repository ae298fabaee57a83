// The CRC engine's speed per byte against the card's CRC-32, on 16 MiB in memory:
//   build/crc_bench [ROUNDS]
// Each round streams the buffer once through every row, the rows' order turned by one from round
// to round; a row's figure is the median of its times, and its time over the card's the median of
// the per-round ratios. Then the cost of moving a register on by a random count of zero bytes
// below 2^24, which each jump between runs pays, and of building an engine.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "image/crc_engine.h"
#include "image/image.h"

using namespace quorvel;

namespace {

constexpr std::size_t kBytes = std::size_t{16} << 20;

// Where the results go, so that no loop is optimised away.
volatile std::uint64_t sink = 0;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Row {
  std::string_view name;
  std::string_view kind;  // empty for the card's CRC-32
  std::vector<double> times = {};
  std::vector<double> ratios = {};
  std::uint64_t value = 0;
};

CrcEngine engine_of(std::string_view text) {
  CrcKind kind;
  if (!parse_crc_kind(text, kind).empty()) {
    std::fprintf(stderr, "crc_bench: not a CRC: %.*s\n", static_cast<int>(text.size()),
                 text.data());
    std::exit(2);
  }
  return make_crc_engine(kind);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: crc_bench [ROUNDS]\n");
    return 2;
  }
  std::vector<std::uint8_t> bytes(kBytes);
  std::uint32_t seed = 35;
  for (auto& byte : bytes) {
    seed = seed * 1664525 + 1013904223;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }

  std::vector<Row> rows = {
      {"card CRC-32 (crc32_raw)", ""},
      {"engine crc32", "crc32"},
      {"engine crc32c", "crc32c"},
      {"engine crc32-mpeg2", "crc32-mpeg2"},
      {"engine crc32-stm32", "crc32-stm32"},
      {"engine crc16-xmodem", "crc16-xmodem"},
      {"engine crc16-modbus", "crc16-modbus"},
      {"engine crc:64 (CRC-64/XZ)",
       "crc:64:0x42F0E1EBA9EA3693:0xFFFFFFFFFFFFFFFF:true:true:0xFFFFFFFFFFFFFFFF"},
  };
  std::vector<CrcEngine> engines;
  engines.reserve(rows.size());
  for (const Row& row : rows) {
    engines.push_back(engine_of(row.kind.empty() ? "crc32" : row.kind));
  }

  for (int round = 0; round < rounds; ++round) {
    std::vector<double> time(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(round)) % rows.size();
      const auto start = std::chrono::steady_clock::now();
      if (rows[i].kind.empty()) {
        rows[i].value = ~crc32_raw(~0u, bytes);
      } else {
        rows[i].value = crc_of_bytes(engines[i], bytes);
      }
      time[i] = seconds_since(start);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      rows[i].times.push_back(time[i]);
      rows[i].ratios.push_back(time[i] / time[0]);
    }
  }
  if (rows[0].value != rows[1].value) {
    std::fprintf(stderr, "crc_bench: the engine's crc32 is not the card's CRC-32\n");
    return 1;
  }

  std::printf("16 MiB in memory, %d rounds\n\n", rounds);
  std::printf("| CRC | median ms | MB/s | ns/byte | time / card's | value |\n");
  std::printf("|---|---:|---:|---:|---:|---|\n");
  for (const Row& row : rows) {
    const double t = median(row.times);
    std::printf("| %.*s | %.2f | %.0f | %.3f | %.2f | %llX |\n", static_cast<int>(row.name.size()),
                row.name.data(), 1e3 * t, kBytes / t / 1e6, t / kBytes * 1e9, median(row.ratios),
                static_cast<unsigned long long>(row.value));
  }

  // Zero moves, as a jump between runs folds them: the same counts for both.
  constexpr int kMoves = 1 << 18;
  std::vector<std::uint32_t> counts(kMoves);
  for (auto& count : counts) {
    seed = seed * 1664525 + 1013904223;
    count = seed >> 8;
  }
  std::vector<double> card_moves;
  std::vector<double> engine_moves;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    std::uint32_t raw = 1;
    for (const std::uint32_t count : counts) {
      raw = crc32_raw_zeros(raw, count) ^ count;
    }
    card_moves.push_back(seconds_since(start));
    start = std::chrono::steady_clock::now();
    std::uint64_t engine_raw = 1;
    for (const std::uint32_t count : counts) {
      engine_raw = crc_raw_zeros(engines[1], engine_raw, count) ^ count;
    }
    engine_moves.push_back(seconds_since(start));
    sink = sink ^ raw ^ engine_raw;
  }
  std::printf("\nmoving a register on by a random count of zero bytes below 2^24, ns per move:\n");
  std::printf("card CRC-32 %.1f, engine crc32 %.1f\n", median(card_moves) / kMoves * 1e9,
              median(engine_moves) / kMoves * 1e9);

  std::vector<double> builds;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 16; ++i) {
      engines[7 - i % 2] = engine_of(i % 2 == 0 ? rows[7].kind : rows[6].kind);
    }
    builds.push_back(seconds_since(start) / 16);
    sink = sink ^ engines[7].slices[1][1];
  }
  std::printf("building an engine: %.1f us\n", median(builds) * 1e6);
  return 0;
}
