// One output of the standard mode, from its first input to its card.

#include "driver/standard_output.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "common/shown_text.h"
#include "convert/image_watch.h"
#include "driver/chip_files.h"
#include "driver/conversion.h"
#include "driver/diagnostics.h"
#include "driver/names.h"
#include "driver/replacement.h"
#include "image/image.h"
#include "platform/platform.h"
#include "textstream/format.h"
#include "textstream/textstream.h"

namespace quorvel {

namespace {

// The fill asked for: over the crop's range, or else from the lowest address written to the
// highest.
std::optional<Fill> fill_of(const ImageWatch& watch, const Arguments& arguments) {
  if (!arguments.fill) {
    return std::nullopt;
  }
  return Fill{*arguments.fill,
              arguments.fill_range ? *arguments.fill_range : count_written(watch.map).span};
}

// Writes out and closes the output of a standard run, and replaces the s2 file with it when all
// went well, or removes it; with `sync`, the new file is written through to the disk before the
// rename and its directory after it.
// A new file that was made but not opened as a stream is removed all the same.
void close_output(TextStream* output, const FileNames& names, Replacement& replacement, bool sync,
                  Outcome& outcome) {
  FileFailure failure;
  if (output == nullptr) {
    // Not opened.
  } else if (flush_stream(output) != 0) {
    fail(outcome, RC_DISK_FULL, stream_failed(names.output));
    if (!names.to_standard_output) {
      close_stream(output);
    }
  } else if (sync && replacement.temporary != nullptr &&
             !sync_replacement(output, names.output, failure)) {
    fail(outcome, RC_DISK_FULL, failure);
    close_stream(output);
  } else if (!names.to_standard_output && close_stream(output) != 0) {
    fail(outcome, RC_CLOSE_S2, stream_failed(names.output));
  }
  if (replacement.temporary == nullptr) {
    return;
  }
  if (outcome.code == RC_COMPLETE && !commit_replacement(replacement, names.output, failure)) {
    fail(outcome, RC_CLOSE_S2, failure);
  }
  if (outcome.code != RC_COMPLETE) {
    if (!discard_replacement(replacement, failure)) {
      outcome.left_behind = failure;
    }
  } else if (sync && !sync_replaced_directory(replacement, failure)) {
    fail(outcome, RC_CLOSE_S2, failure);
  }
}

// One output of the standard mode as its inputs go into it: the watch of its image, the block
// that every input is read through, the names of every input so far, which last until the report
// that may name any of them, and the new file that replaces the s2 file, or the chips' files that
// replace theirs, with --split.
struct StandardOutput {
  Outcome outcome;
  ImageWatch watch;
  ConversionOptions conversion;
  InputBlock input_block;
  FileNames* names = nullptr;
  std::size_t named = 0;
  Replacement replacement;
  TextStream* output = nullptr;
  PutState put;
  PutFaultText put_fault;  // what a fault of the word says, until it is reported
  bool splits = false;
  ChipLines chip_lines;
  ChipFigures chip_figures;
  ChipFiles chip_files;
};

// The name of the file that a write has just failed on: the chip's, when the output is a set.
const char* failed_output(const StandardOutput& out) {
  return out.splits && out.chip_lines.failed < kMostChips
             ? out.chip_files.names[out.chip_lines.failed]
             : out.names[0].output;
}

// Opens the input `argument`, the `index`-th of the output, whose names are made, and with the
// first the output itself, which must not be the input; nullptr, with the outcome's failure, when
// the input cannot be opened.
TextStream* open_input(StandardOutput& out, const char* argument, std::size_t index) {
  FileNames& these = out.names[index];
  TextStream* input = nullptr;
  if (these.result == RC_OPEN_HEX) {
    fail(out.outcome, RC_OPEN_HEX, failure_in_words(argument, kNoMemory));
  } else if (these.result != RC_COMPLETE) {
    fail(out.outcome, these.result, system_failure(argument, 0));
  } else if (input =
                 these.from_standard_input ? open_standard_input() : open_text_input(these.input);
             input == nullptr) {
    fail(out.outcome, RC_OPEN_HEX, stream_failed(these.input));
  }
  if (out.outcome.code != RC_COMPLETE) {
    return nullptr;
  }
  FileFailure refused;
  if (these.to_standard_output) {
    if (!standard_output_is_not(file_of(input), these.input, refused)) {
      fail(out.outcome, RC_OPEN_S2, refused);
    } else if (index == 0) {
      out.output = standard_output_stream();
      use_block_size(out.output, kDiskBlockSize);
    }
  } else if (index == 0 && out.splits) {
    if (open_chip_files(out.chip_files, out.chip_lines.layout.chips(), these.output, input,
                        refused)) {
      std::copy(std::begin(out.chip_files.outputs), std::end(out.chip_files.outputs),
                std::begin(out.chip_lines.outputs));
      out.output = out.chip_files.outputs[0];  // the conversion's, which writes no line to it
    } else {
      fail(out.outcome, RC_OPEN_S2, refused);
    }
  } else if (index == 0) {
    // The disk's blocks, as the input's.
    out.output = open_replacement(these.output, input, out.replacement, refused);
    if (out.output == nullptr) {
      fail(out.outcome, RC_OPEN_S2, refused);
    } else {
      use_block_size(out.output, kDiskBlockSize);
    }
  } else if (out.splits ? !add_chip_files_input(out.chip_files, input, refused)
                        : !add_replacement_input(out.replacement, these.output, input, refused)) {
    fail(out.outcome, RC_OPEN_S2, refused);
  }
  return input;
}

// Into standard output, every input after the first is seen to be another file before anything
// is written there; each is seen again, by what is open, as it is opened.
void check_standard_output(StandardOutput& out) {
  for (std::size_t i = 1; i < out.named && out.names[0].to_standard_output; ++i) {
    FileFailure refused;
    const FileNames& these = out.names[i];
    if (these.result == RC_COMPLETE &&
        !(these.from_standard_input
              ? standard_output_is_not(platform::standard_input(), these.input, refused)
              : standard_output_is_not_named(these.input, refused))) {
      fail(out.outcome, RC_OPEN_S2, refused);
      return;
    }
  }
}

// Converts the open `input`, the `index`-th of the output and the last when `last`, and closes
// it; false when the output can take no more.
bool convert_input(StandardOutput& out, TextStream* input, std::size_t index, bool last,
                   const Plan& plan) {
  const FileNames& these = out.names[index];
  // What the output held before this input, to tell whether a crop kept any byte of it.
  const std::uint64_t dropped_before = out.watch.dropped.count;
  const std::uint64_t marks_before = marks_made(out.watch.map);
  if (out.outcome.code == RC_COMPLETE) {
    read_through(input, out.input_block);
    begin_input(out.watch, these.input, last,
                plan.arguments.fill.has_value() || plan.arguments.put.has_value());
    convert_into(input, out.output, these, out.conversion, out.outcome);
    if (out.outcome.code == RC_DISK_FULL) {
      out.outcome.failure.file = failed_output(out);
    }
  }
  if (close_stream(input) != 0) {
    fail(out.outcome, RC_CLOSE_HEX, stream_failed(these.input));
  }
  if (out.outcome.code != RC_COMPLETE) {
    return false;
  }
  // The input's warnings, in the order of their lines.
  const StartDiffers& differs = out.watch.start_differs;
  const Overlap& overlap = out.watch.overlap;
  const bool start_first = differs.line != 0 && (overlap.bytes == 0 || differs.line < overlap.line);
  if (start_first) {
    report_start_differs(these.input, differs);
  }
  if (overlap.bytes != 0) {
    report_overlap(these.input, overlap);
  }
  if (differs.line != 0 && !start_first) {
    report_start_differs(these.input, differs);
  }
  // Bytes that a crop dropped, and none that it kept: a crop that misses its input.
  if (const std::uint64_t dropped = out.watch.dropped.count - dropped_before;
      dropped != 0 && marks_made(out.watch.map) == marks_before) {
    report_crop_keeps_none(these.input, *plan.arguments.window, dropped);
  }
  if (out.watch.ended_without_end_record) {
    report_missing_end_record(these.input);
  }
  return true;
}

// Works out the word that --put writes, over the fill range, and puts it into the image; a fault
// of the word is reported with the option, or as the file's when it holds a gap or an address
// written twice.
void put_word(StandardOutput& out, const Plan& plan) {
  const AddressRange range =
      plan.arguments.fill_range ? *plan.arguments.fill_range : count_written(out.watch.map).span;
  const PutFault fault = finish_put(out.put, out.watch.map, range,
                                    plan.arguments.fill ? &*plan.arguments.fill : nullptr);
  if (fault == PutFault::none) {
    if (place_put_word(out.watch) != RC_COMPLETE) {
      fail(out.outcome, RC_NO_MEMORY, failure_in_words(out.names[0].input, kNoMemory));
    }
    return;
  }
  describe_put_fault(out.put, fault, out.put_fault);
  const ResultCode code = fault == PutFault::outside ? RC_BAD_OPTION
                          : fault == PutFault::gap   ? RC_NO_DATA
                                                     : RC_BAD_DATA;
  fail(out.outcome, code, {nullptr, 0, {}, {}, out.put_fault.text()});
}

// Prints what the output came to: its message, after the input's name when several are
// converted, and the card.
void print_outcome(const StandardOutput& out, const char* first_input,
                   const std::optional<Fill>& fill, const Plan& plan) {
  if (plan.messages) {
    if (plan.named) {
      DiagnosticLine shown;
      append_shown(shown, first_input);
      write_text(standard_output_stream(), "%s: ", shown.text());
    }
    // The one fault of the arguments that only the data shows: a word that does not fit it.
    DiagnosticLine option;
    if (out.outcome.code == RC_BAD_OPTION && plan.arguments.put) {
      option.append(kPutOption);
      option.append(" ");
      append_shown(option, plan.arguments.put->given);
    }
    print_result(out.outcome.code, option.text());
  }
  if (out.outcome.code == RC_COMPLETE && plan.arguments.report) {
    print_card(out.watch.figures, out.watch.map, fill ? &*fill : nullptr, out.watch.dropped,
               plan.records_on_standard_output);
    if (plan.arguments.put) {
      CardLine line;
      put_card_line(out.put, line);
      print_card_line(line, plan.records_on_standard_output);
    }
    const ChipLayout& layout = out.chip_lines.layout;
    const AddressRange range =
        plan.arguments.fill_range ? *plan.arguments.fill_range : count_written(out.watch.map).span;
    for (std::uint32_t chip = 0; out.splits && chip < layout.chips(); ++chip) {
      CardLine line;
      chip_card_line(layout, chip, out.chip_figures, chip_range(layout, chip, range),
                     out.watch.map.overlapping == 0, line);
      print_card_line(line, plan.records_on_standard_output);
    }
  }
}

}  // namespace

ResultCode convert_output(std::span<const char* const> inputs, Plan& plan) {
  StandardOutput out;
  out.watch.add_figures = plan.arguments.report;
  out.watch.record_bytes = plan.arguments.record_bytes;
  out.watch.overlap_is_fault = plan.arguments.overlap_is_fault;
  out.conversion = {HexDialect::standard, plan.arguments.window ? &*plan.arguments.window : nullptr,
                    plan.arguments.start, &out.watch};
  // Every input is read through one block, made before anything that lasts the run, so that
  // the memory of a merge is that of one input.
  out.input_block = make_input_block(kDiskBlockSize);
  out.names = static_cast<FileNames*>(platform::allocate(sizeof(FileNames) * inputs.size()));
  if (out.names == nullptr) {
    fail(out.outcome, RC_OPEN_HEX, failure_in_words(inputs[0], kNoMemory));
  }
  if (plan.arguments.put) {
    if (!start_put(out.put, *plan.arguments.put)) {
      fail(out.outcome, RC_NO_MEMORY, failure_in_words(inputs[0], kNoMemory));
    }
    out.watch.put = &out.put;
  }
  // The chips' bytes go into lines of their own, so that the conversion writes none.
  if (plan.arguments.split) {
    out.splits = true;
    out.chip_lines.layout = *plan.arguments.split;
    out.chip_lines.line_bytes =
        plan.arguments.record_bytes != 0 ? plan.arguments.record_bytes : kChunkSize;
    out.chip_lines.s8_address = plan.arguments.start.value_or(0);
    out.watch.record_bytes = out.chip_lines.line_bytes;
    out.watch.chips = &out.chip_lines;
    if (plan.arguments.report) {
      if (!start_chip_figures(out.chip_figures)) {
        fail(out.outcome, RC_NO_MEMORY, failure_in_words(inputs[0], kNoMemory));
      }
      out.chip_lines.figures = &out.chip_figures;
    }
  }
  // Every input's names first, so that all can be checked before anything is written.
  for (std::size_t i = 0; out.names != nullptr && i < inputs.size(); ++i) {
    out.names[out.named++] = derive_input_names(inputs[i], plan.arguments.output);
  }
  check_standard_output(out);
  for (std::size_t i = 0; out.outcome.code == RC_COMPLETE && i < out.named; ++i) {
    TextStream* input = open_input(out, inputs[i], i);
    if (input == nullptr || !convert_input(out, input, i, i + 1 == inputs.size(), plan)) {
      break;
    }
  }
  // Once the last input is read: the word, the line still gathered, the fill, the word's lines,
  // the S8 line, the 0x1A.
  const std::optional<Fill> fill = fill_of(out.watch, plan.arguments);
  if (out.output != nullptr && out.outcome.code == RC_COMPLETE && plan.arguments.put) {
    put_word(out, plan);
  }
  if (out.output != nullptr && out.outcome.code == RC_COMPLETE &&
      finish_image(out.watch, fill ? &*fill : nullptr) != RC_COMPLETE) {
    fail(out.outcome, RC_DISK_FULL, stream_failed(failed_output(out)));
  }
  if (out.named != 0 && out.splits) {
    close_chip_files(out.chip_files, plan.arguments.sync, out.outcome);
  } else if (out.named != 0) {
    close_output(out.output, out.names[0], out.replacement, plan.arguments.sync, out.outcome);
  }
  // The names die here: the report of the standard mode is made before they do.
  report(out.outcome);
  plan.standard_output_failed |=
      out.named != 0 && out.names[0].to_standard_output && out.outcome.code == RC_DISK_FULL;
  print_outcome(out, inputs[0], fill, plan);
  release_map(out.watch.map);
  release_figures(out.watch.figures);
  release_put(out.put);
  release_chip_figures(out.chip_figures);
  release_chip_files(out.chip_files);
  release_input_block(out.input_block);
  release_replacement(out.replacement);
  for (std::size_t i = 0; i < out.named; ++i) {
    release_file_names(out.names[i]);
  }
  platform::release(out.names);
  return out.outcome.code;
}

}  // namespace quorvel
