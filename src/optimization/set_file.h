// .set parameter files as the set-file tools handle them.
//
// An input is one line, in one of two forms: the equals form "name=value"
// ("name=value||from||step||to||Y" when swept), which is what the terminal
// reads and what the writers produce, and the colon form "name: value",
// which the readers look at and which a patch appends. The files are UTF-8
// text; lines end at "\n" (a "\r" before it is dropped) and are written back
// joined by "\n" without a final line end.
#pragma once

#include "support/json.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex::optimization {

// The inputs of the colon-form lines, by name: {"value", "optimize"} for a
// plain input, plus "from", "step" and "to" for a swept one.
Json read_set_parameters(const std::string& path);

// Writes one equals-form line per parameter object (names in ascending
// byte order) and returns the number of lines written.
std::size_t write_set_parameters(const std::string& path, const Json& parameters);

// Writes "name=value" for every member whose value is a string (the params
// of an optimization pass) and returns the number of lines written.
std::size_t write_set_from_params(const std::string& path, const Json& params);

// Replaces, for each patch key, the first line that starts with "key:" or
// "key=" (keeping its form), or appends "key: value"; returns the number of
// patches.
std::size_t patch_set_file(const std::string& path, const Json& patches);
// The text a patch value is written as: numbers in shortest form without
// ".0", strings as they are, other values as compact JSON.
std::string patch_value_text(const Json& value);

// Byte copy that keeps the permission bits.
void clone_set_file(const std::string& source, const std::string& destination);

struct LineDifference {
  std::size_t line = 0;  // 1-based
  std::string file_a;
  std::string file_b;
};
// Unequal lines of the two files, as far as the shorter one reaches.
std::vector<LineDifference> diff_set_files(const std::string& file_a, const std::string& file_b);

struct SweepRange {
  std::string from;
  std::string to;
};
// The colon-form inputs written as "name: from..to||Y".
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
