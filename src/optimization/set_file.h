// .set parameter files as the set-file tools handle them.
//
// An input is one line, in one of two forms: the equals form "name=value"
// ("name=value||from||step||to||Y" when swept, "...||N" when not), which is
// what the terminal reads and writes and what the writers produce, and the
// colon form "name: value". A patch adds a key in the form of the file's
// inputs. The readers take both:
// a line splits at its first "=" or ":", and lines starting with ";" are
// comments. The terminal saves the files as UTF-16LE with a byte-order mark
// and CRLF line ends; the readers decode that, UTF-16BE with a mark and
// UTF-8 with or without one. Lines end at "\n" (a "\r" before it is
// dropped); the writers join them by "\n" without a final line end, while a
// patch keeps the file's own encoding and line ends.
#pragma once

#include "support/json.h"
#include "support/text.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex::optimization {

// The text of a .set file (UTF-8, without its byte-order mark) and the
// encoding it was stored in.
struct SetText {
  std::string text;
  TextEncoding encoding = TextEncoding::utf8;
};
// Reads a .set file in any of the encodings above; UTF-8 that is not valid
// fails with "stream did not contain valid UTF-8".
SetText read_set_text(const std::string& path);

// The range of an equals-form value "value||from||step||to||flag": its
// pieces between the "||" separators as written; none for a text of fewer
// than five (a plain value). The readers take the fifth piece for the swept
// flag; the combination count takes the text's last piece (the same one
// unless the text holds more than five), so both are kept.
struct EqualsRange {
  std::string_view value, from, step, to;
  std::string_view flag;  // the fifth piece
  std::string_view last;  // the last piece
};
std::optional<EqualsRange> equals_range(std::string_view text);
// A flag piece that marks a sweep: "Y" in either case, white space around it
// aside.
bool is_sweep_flag(std::string_view piece);
// A number piece (from, step, to), white space around it aside, as
// parse_f64 reads it.
std::optional<double> range_number(std::string_view piece);

// Values written as lines of a file: a CR, LF or NUL in one would end the
// line early and let the rest read as lines of the caller's choosing. Throws
// "{what} must not contain line breaks or NUL characters".
void require_single_line(std::string_view text, std::string_view what);

// The inputs of the file, by name: {"value", "optimize"} for a plain input,
// plus "from", "step" and "to" for a swept one.
Json read_set_parameters(const std::string& path);

// Writes one equals-form line per parameter (names in ascending byte order)
// and returns the number of lines written. A parameter is an object whose
// "value", "from", "step" and "to" are strings, numbers or booleans (numbers
// and booleans written as their JSON text, absent ones as 0, 0, 1 and 0)
// and whose "optimize" is a boolean, or a plain string, number or boolean
// written as its value. Any other shape is refused, naming the parameter,
// and nothing is written.
std::size_t write_set_parameters(const std::string& path, const Json& parameters);

// Writes "name=value" for every member of the params of an optimization
// pass, a string as it is, a number or a boolean as its JSON text; any other
// value is refused, naming it, and nothing is written. Returns the number of
// lines written.
std::size_t write_set_from_params(const std::string& path, const Json& params);

// Replaces, for each patch key, the first line that starts with "key:" or
// "key=" (keeping its form, and in the equals form its range), or appends
// the key in the form of the file's first input ("key=value", or
// "key: value" when that is in the colon form or there is none); returns
// the number of patches.
std::size_t patch_set_file(const std::string& path, const Json& patches);
// The text a patch value is written as: numbers in shortest form without
// ".0", strings as they are, other values as compact JSON.
std::string patch_value_text(const Json& value);

// Byte copy that keeps the permission bits.
void clone_set_file(const std::string& source, const std::string& destination);

struct LineDifference {
  std::size_t line = 0;  // 1-based
  // None for a line beyond the end of that file.
  std::optional<std::string> file_a;
  std::optional<std::string> file_b;
};
// The unequal lines of the two files, and every line that one file has
// beyond the end of the other.
std::vector<LineDifference> diff_set_files(const std::string& file_a, const std::string& file_b);

struct SweepRange {
  std::string from;
  double step = 1.0;
  std::string to;
};
// The swept inputs: colon-form lines "name: from..to||Y" (step 1) and
// equals-form lines swept by their flag (their own step; NaN when it does
// not read as a number).
std::map<std::string, SweepRange> describe_sweep(const std::string& path);

struct SetFileEntry {
  std::string name;
  std::string path;
  std::uint64_t param_count = 0;
  std::uint64_t sweep_count = 0;
};
// The *.set entries of a folder in listing order; none when the folder is
// unset or cannot be read.
std::vector<SetFileEntry> list_set_files(const std::optional<std::string>& folder);

}  // namespace pellonex::optimization
