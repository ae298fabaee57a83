// The base of the conversion's tests on the scripted platform: a conversion of a scripted file,
// and the same conversion made every way there is, which must agree byte for byte and call for
// call. The reference is the record reader alone, forced by reading the input one byte per
// platform read, so that no record ever lies whole in the buffer; every form of the in-place path
// that runs here is held to it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/in_place/in_place.h"
#include "tests/scripted_test.h"

namespace quorvel {

/// A conversion in the standard dialect, through `window` when given, with `start` as the S8
/// record's address when given.
inline ConversionOptions standard(const AddressWindow* window = nullptr,
                                  std::optional<std::uint32_t> start = std::nullopt) {
  ConversionOptions options;
  options.dialect = HexDialect::standard;
  options.window = window;
  options.start = start;
  return options;
}

/// What the conversion made of a file, the same every way it was made.
struct EveryWay {
  ResultCode result;
  std::string output;
  std::vector<std::string> writes;
};

class ConvertTest : public ScriptedTest {
 protected:
  // Converts `hex` from a scripted file into "out", then closes both streams the way the
  // end-of-process clean-up does, so that "out" holds everything the conversion wrote.
  ResultCode convert(const std::string& hex, const ConversionOptions& options = {},
                     ConversionFault* fault = nullptr, const in_place::Form* form = nullptr) {
    file("in", hex);
    TextStream* input = open_text_input("in");
    TextStream* output = open_text_output("out");
    EXPECT_TRUE(input != nullptr && output != nullptr);
    use_block_size(input, block_size);
    use_block_size(output, block_size);
    ResultCode result = convert_records(input, output, options, fault, form);
    writes_during_conversion = scripted::world().files["out"].writes;
    close_open_streams();
    return result;
  }

  // Converts `hex` by the reader alone, then in every form that runs here, and expects the same
  // result, the same bytes, the same writes, and the same reads before each write. `fill` limits
  // the forms' reads, so that records cross fills more often; `output_fault` sets up a fault of
  // the output for every run.
  EveryWay convert_every_way(const std::string& hex,
                             const std::function<void(scripted::File&)>& output_fault = {},
                             std::size_t fill = 0, const ConversionOptions& options = {}) {
    struct Run {
      ResultCode result;
      std::string output;
      std::vector<std::string> writes;
      std::vector<std::size_t> reads;  // before each write, then in all
    };
    auto run = [&](std::size_t read_limit, const in_place::Form* form) {
      scripted::reset();
      if (output_fault) {
        output_fault(file("out"));
      }
      file("in").read_limit = read_limit;
      Run made;
      made.result = convert(hex, options, nullptr, form);
      made.output = scripted::contents("out");
      made.writes = scripted::logged_calls("write ");
      std::size_t read_calls = 0;
      for (const std::string& entry : scripted::world().log) {
        if (entry.starts_with("read in ")) {
          ++read_calls;
        } else if (entry.starts_with("write ")) {
          made.reads.push_back(read_calls);
        }
      }
      made.reads.push_back(read_calls);
      return made;
    };
    Run reader = run(1, nullptr);
    // The reader reads one byte at a time, perhaps then meeting the end of the file: when it has
    // taken n bytes, the forms must have fetched just the fills that hold them, and met the end
    // as well, before every write and in all.
    const std::size_t fill_size = fill == 0 ? block_size : fill;
    for (std::size_t& read_calls : reader.reads) {
      std::size_t taken = std::min(read_calls, hex.size());
      read_calls = (taken + fill_size - 1) / fill_size + (read_calls - taken);
    }
    for (const in_place::Form* form : in_place::all_forms()) {
      if (!form->runs_here()) {
        continue;
      }
      SCOPED_TRACE(std::string("the ") + std::string(form->name) + " form");
      Run in_place = run(fill, form);
      EXPECT_EQ(in_place.result, reader.result) << "the paths ended differently";
      EXPECT_EQ(in_place.output, reader.output) << "the paths wrote different bytes";
      EXPECT_EQ(in_place.writes, reader.writes) << "the paths wrote in different writes";
      EXPECT_EQ(in_place.reads, reader.reads) << "the paths read the input at other times";
    }
    return {reader.result, reader.output, reader.writes};
  }

  std::size_t writes_during_conversion = 0;
  // Of both files' reads and writes: the default mode's, unless a test sets the disk's.
  std::size_t block_size = kDefaultBlockSize;
};

}  // namespace quorvel
