// Micro-benchmarks of the hot path on in-memory streams: taking characters from the input
// buffer, formatting S2 lines into the output buffer, and the whole conversion.

#include <benchmark/benchmark.h>

#include <string>

#include "convert/convert.h"
#include "convert/s2_line.h"
#include "platform/platform_scripted.h"
#include "testing/records.h"
#include "textstream/format.h"
#include "textstream/textstream.h"

namespace quorvel {
namespace {

// 1 MiB of data in 32-byte records with CR LF line ends, an upper-address record per 64 KiB.
const std::string& image_hex() {
  static const std::string hex = [] {
    std::string text;
    for (unsigned bank = 0; bank < 16; ++bank) {
      text += records::upper_address_record(bank);
      for (unsigned offset = 0; offset < 0x10000; offset += 32) {
        text += records::data_record(offset, records::counting(32, offset + bank));
      }
    }
    return records::crlf(text + records::kEndRecord);
  }();
  return hex;
}

void fresh_world() {
  scripted::reset();
  scripted::world().keep_log = false;
  scripted::world().files["in"].bytes = image_hex();
}

// The record reader's source: one translated character at a time.
void BM_read_char(benchmark::State& state) {
  for (auto _ : state) {
    fresh_world();
    TextStream* input = open_text_input("in");
    for (int c; (c = read_char(input)) >= 0;) {
      benchmark::DoNotOptimize(c);
    }
    close_stream(input);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image_hex().size()));
}
BENCHMARK(BM_read_char);

constexpr unsigned kLines = 65536;

// One S2 line of 16 bytes through the formats: head, one write per byte, tail.
void BM_write_text_s2_formats(benchmark::State& state) {
  for (auto _ : state) {
    fresh_world();
    TextStream* output = open_text_output("out");
    for (unsigned line = 0; line < kLines; ++line) {
      write_text(output, "S2%02.2X%06.6lX", 0x14u, line * 16);
      for (unsigned byte = 0; byte < 16; ++byte) {
        write_text(output, "%02.2X", (line + byte) & 0xFFu);
      }
      write_text(output, "%02.2X\n", line & 0xFFu);
    }
    close_stream(output);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLines));
}
BENCHMARK(BM_write_text_s2_formats);

void BM_write_s2_line(benchmark::State& state) {
  std::uint8_t values[16];
  for (auto _ : state) {
    fresh_world();
    TextStream* output = open_text_output("out");
    for (unsigned line = 0; line < kLines; ++line) {
      for (unsigned byte = 0; byte < 16; ++byte) {
        values[byte] = static_cast<std::uint8_t>(line + byte);
      }
      write_s2_line(output, line * 16, values);
    }
    close_stream(output);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLines));
}
BENCHMARK(BM_write_s2_line);

void BM_convert_records(benchmark::State& state) {
  for (auto _ : state) {
    fresh_world();
    TextStream* input = open_text_input("in");
    TextStream* output = open_text_output("out");
    if (convert_records(input, output) != RC_COMPLETE) {
      state.SkipWithError("the image did not convert");
    }
    close_stream(input);
    close_stream(output);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image_hex().size()));
}
BENCHMARK(BM_convert_records);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
