#include "optimization/set_file.h"

#include "support/error.h"
#include "support/file_lock.h"
#include "support/fs.h"
#include "support/numbers.h"
#include "support/paths.h"

#include <limits>

namespace pellonex::optimization {
namespace {

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

bool is_comment(std::string_view line) { return starts_with(trim_start(line), ";"); }

// An input line, split at its first "=" or ":"; both sides trimmed.
struct InputLine {
  bool equals_form = false;
  std::string_view name;
  std::string_view value;
};
std::optional<InputLine> split_input_line(std::string_view line) {
  if (is_comment(line)) return std::nullopt;
  size_t separator = line.find_first_of("=:");
  if (separator == std::string_view::npos) return std::nullopt;
  return InputLine{line[separator] == '=', trim(line.substr(0, separator)), trim(line.substr(separator + 1))};
}

// An equals-form value that is swept by its flag, the fifth piece.
bool is_swept(const std::optional<EqualsRange>& range) { return range && is_sweep_flag(range->flag); }

// read_set_file's object of a swept input: its pieces as written.
Json swept_parameter(const EqualsRange& range) {
  return {{"value", range.value}, {"from", range.from}, {"step", range.step}, {"to", range.to}, {"optimize", true}};
}

// The text a value is written as in a .set line: a string as it is, a
// number or a boolean as its JSON text (0.2, 20, true); none for any other
// type.
std::optional<std::string> scalar_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return dump_compact(value);
  return std::nullopt;
}

constexpr const char* kScalar = "a string, a number or a boolean";

// A member of a parameter object: its text, or `fallback` when absent.
std::string member_or(const Json& object, const char* key, const char* fallback, const std::string& name) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  auto text = scalar_text(*it);
  if (!text) fail("{} of parameter {} must be {}, not {}", key, name, kScalar, json_kind(*it));
  return std::move(*text);
}

// Whether a parameter object asks for a sweep; "optimize" must be a boolean
// when given.
bool asks_for_sweep(const Json& object, const std::string& name) {
  auto it = object.find("optimize");
  if (it == object.end()) return false;
  if (!it->is_boolean()) fail("optimize of parameter {} must be a boolean, not {}", name, json_kind(*it));
  return it->get<bool>();
}

// The "name=value" line of a parameter given as a plain value.
std::string plain_line(const std::string& name, const Json& value) {
  auto text = scalar_text(value);
  if (!text) fail("parameter {} must be {}, not {}", name, kScalar, json_kind(value));
  require_single_line(*text, fmt::format("value of {}", name));
  return name + "=" + *text;
}

// One left-to-right pass: what the removal joins together ("||" + "||Y" +
// "Y" gives "||Y") is not removed again.
std::string erase_all(std::string_view text, std::string_view needle) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t pos; (pos = text.find(needle, start)) != std::string_view::npos; start = pos + needle.size())
    out.append(text.substr(start, pos - start));
  out.append(text.substr(start));
  return out;
}

// A line of a file with the end that followed it: "\r\n", "\n", or nothing
// for a last line without one.
struct EndedLine {
  std::string text;
  std::string_view end;
};
std::vector<EndedLine> ended_lines(std::string_view text) {
  std::vector<EndedLine> out;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      out.push_back({std::string(text), {}});
      break;
    }
    const bool crlf = lf > 0 && text[lf - 1] == '\r';
    out.push_back({std::string(text.substr(0, crlf ? lf - 1 : lf)), crlf ? "\r\n" : "\n"});
    text.remove_prefix(lf + 1);
  }
  return out;
}

// The replacement of an equals-form line whose text after "key=" is
// `old_value`: a line with a range keeps it, unless the new value brings a
// range of its own.
std::string patched_equals_line(const std::string& key, std::string_view old_value, const std::string& value) {
  if (equals_range(old_value) && !contains(value, "||"))
    return key + "=" + value + std::string(old_value.substr(old_value.find("||")));
  return key + "=" + value;
}

}  // namespace

SetText read_set_text(const std::string& path) {
  const std::string bytes = read_file(path);
  SetText file;
  file.encoding = bom_encoding(bytes);
  auto text = decode_text_with_bom(bytes);
  if (!text) throw Error("stream did not contain valid UTF-8");
  file.text = std::move(*text);
  return file;
}

std::optional<EqualsRange> equals_range(std::string_view text) {
  std::string_view pieces[5];
  size_t count = 0, start = 0;
  for (size_t pos; (pos = text.find("||", start)) != std::string_view::npos; start = pos + 2) {
    if (count < 5) pieces[count] = text.substr(start, pos - start);
    ++count;
  }
  const std::string_view last = text.substr(start);
  if (count < 5) pieces[count] = last;
  if (++count < 5) return std::nullopt;
  return EqualsRange{pieces[0], pieces[1], pieces[2], pieces[3], pieces[4], last};
}

bool is_sweep_flag(std::string_view piece) { return lower_equals(trim(piece), "y"); }

std::optional<double> range_number(std::string_view piece) { return parse_f64(trim(piece)); }

void require_single_line(std::string_view text, std::string_view what) {
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    fail("{} must not contain line breaks or NUL characters", what);
}

Json read_set_parameters(const std::string& path) {
  const std::string text = read_set_text(path).text;
  Json parameters = Json::object();
  for (std::string_view line : lines(text)) {
    auto input = split_input_line(line);
    if (!input) continue;
    Json parameter;
    if (input->equals_form) {
      auto range = equals_range(input->value);
      if (is_swept(range))
        parameter = swept_parameter(*range);
      else
        parameter = {{"value", range ? range->value : input->value}, {"optimize", false}};
    } else if (contains(input->value, "||Y")) {
      auto range = equals_range(input->value);
      if (!range) continue;
      parameter = swept_parameter(*range);
    } else {
      parameter = {{"value", input->value}, {"optimize", false}};
    }
    parameters[std::string(input->name)] = std::move(parameter);
  }
  return parameters;
}

std::size_t write_set_parameters(const std::string& path, const Json& parameters) {
  // Every line is made, and every parameter checked, before the file is
  // replaced: a refused one leaves it as it was.
  std::vector<std::string> out;
  for (const auto& [name, parameter] : parameters.items()) {
    require_single_line(name, "parameter names");
    if (!parameter.is_object()) {
      out.push_back(plain_line(name, parameter));
      continue;
    }
    // Structured bindings are captured by name: clang before 16 refuses them
    // in a lambda's default capture.
    auto member = [&name = name, &parameter = parameter](const char* key, const char* fallback) {
      std::string text = member_or(parameter, key, fallback, name);
      require_single_line(text, fmt::format("{} of {}", key, name));
      return text;
    };
    const std::string value = member("value", "0");
    if (asks_for_sweep(parameter, name)) {
      out.push_back(name + "=" + value + "||" + member("from", "0") + "||" + member("step", "1") + "||" +
                    member("to", "0") + "||Y");
    } else {
      out.push_back(name + "=" + value);
    }
  }
  // A whole write takes the edit lock too: a patch in another session,
  // between its read and its rename, would otherwise put back what this
  // write replaced.
  const EditLock lock = EditLock::acquire_if_present(path);
  write_file_atomic(path, join_lines(out));
  return out.size();
}

std::size_t write_set_from_params(const std::string& path, const Json& params) {
  std::vector<std::string> out;
  for (const auto& [name, value] : params.items()) {
    require_single_line(name, "parameter names");
    out.push_back(plain_line(name, value));
  }
  const EditLock lock = EditLock::acquire_if_present(path);
  write_file_atomic(path, join_lines(out));
  return out.size();
}

std::string patch_value_text(const Json& value) {
  if (value.is_number()) return text_float(value.get<double>());
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return dump_compact(value);
}

std::size_t patch_set_file(const std::string& path, const Json& patches) {
  std::vector<std::pair<std::string, std::string>> edits;
  for (const auto& [key, patch] : patches.items()) {
    require_single_line(key, "parameter names");
    std::string value = patch_value_text(patch);
    require_single_line(value, fmt::format("value of {}", key));
    edits.emplace_back(key, std::move(value));
  }

  // Held from the read to the rename, so no other edit of the file comes in
  // between and is lost.
  const EditLock lock = EditLock::acquire(path);
  const SetText file = read_set_text(path);
  std::vector<EndedLine> out = ended_lines(file.text);
  // Added lines take the file's own line end, and the file keeps or goes
  // without its final one.
  std::string_view line_end = "\n";
  for (const EndedLine& line : out)
    if (!line.end.empty()) {
      line_end = line.end;
      break;
    }
  const bool final_line_end = !out.empty() && !out.back().end.empty();
  // An added input takes the form of the file's inputs, told by its first
  // one: the terminal loads only "name=value" lines, so a key added in the
  // colon form to one of its files would never reach it. A file without
  // inputs gets the colon form.
  std::string_view added_separator = ": ";
  for (const EndedLine& line : out)
    if (auto input = split_input_line(line.text)) {
      if (input->equals_form) added_separator = "=";
      break;
    }

  for (const auto& [key, value] : edits) {
    const std::string colon_prefix = key + ":";
    const std::string equals_prefix = key + "=";
    bool replaced = false;
    for (EndedLine& line : out) {
      if (starts_with(line.text, colon_prefix)) {
        line.text = key + ": " + value;
      } else if (starts_with(line.text, equals_prefix)) {
        line.text = patched_equals_line(key, std::string_view(line.text).substr(equals_prefix.size()), value);
      } else {
        continue;
      }
      replaced = true;
      break;
    }
    if (replaced) continue;
    if (!out.empty() && out.back().end.empty()) out.back().end = line_end;
    out.push_back({key + std::string(added_separator) + value, final_line_end ? line_end : std::string_view()});
  }

  std::string text;
  for (const EndedLine& line : out) {
    text += line.text;
    text += line.end;
  }
  write_file_atomic(path, encode_with_bom(text, file.encoding));
  return patches.size();
}

void clone_set_file(const std::string& source, const std::string& destination) {
  const EditLock lock = EditLock::acquire_if_present(destination);
  copy_file(source, destination);
}

std::vector<LineDifference> diff_set_files(const std::string& file_a, const std::string& file_b) {
  const std::string text_a = read_set_text(file_a).text;
  const std::string text_b = read_set_text(file_b).text;
  const auto lines_a = lines(text_a);
  const auto lines_b = lines(text_b);
  std::vector<LineDifference> differences;
  for (size_t i = 0; i < lines_a.size() || i < lines_b.size(); ++i) {
    std::optional<std::string> a, b;
    if (i < lines_a.size()) a.emplace(lines_a[i]);
    if (i < lines_b.size()) b.emplace(lines_b[i]);
    if (a != b) differences.push_back({i + 1, std::move(a), std::move(b)});
  }
  return differences;
}

std::map<std::string, SweepRange> describe_sweep(const std::string& path) {
  const std::string text = read_set_text(path).text;
  std::map<std::string, SweepRange> sweeps;
  for (std::string_view line : lines(text)) {
    auto input = split_input_line(line);
    if (!input) continue;
    if (input->equals_form) {
      auto range = equals_range(input->value);
      if (!is_swept(range)) continue;
      const double step = range_number(range->step).value_or(std::numeric_limits<double>::quiet_NaN());
      sweeps[std::string(input->name)] = {std::string(trim(range->from)), step, std::string(trim(range->to))};
      continue;
    }
    if (!contains(input->value, "||Y")) continue;
    size_t dots = input->value.find("..");
    if (dots == std::string_view::npos) continue;
    // Only the "||Y" marks are cut from the upper bound, so white space
    // before them stays part of it.
    std::string to = erase_all(trim(input->value.substr(dots + 2)), "||Y");
    sweeps[std::string(input->name)] = {std::string(trim(input->value.substr(0, dots))), 1.0, std::move(to)};
  }
  return sweeps;
}

std::vector<SetFileEntry> list_set_files(const std::optional<std::string>& folder) {
  std::vector<SetFileEntry> entries;
  if (!folder) return entries;
  std::vector<DirEntry> listing;
  try {
    listing = list_dir(*folder);
  } catch (const Error&) {
    return entries;
  }
  for (const DirEntry& item : listing) {
    if (path_extension(item.path) != "set") continue;
    SetFileEntry entry;
    auto stem = path_stem(item.path);
    entry.name = stem && is_valid_utf8(*stem) ? *stem : "unknown";
    entry.path = utf8_lossy(item.path);
    // A folder, a file that is not text or one without permission counts
    // as empty.
    std::string text;
    try {
      text = read_set_text(item.path).text;
    } catch (const Error&) {
    }
    for (std::string_view line : lines(text)) {
      if (is_comment(line)) continue;
      auto input = split_input_line(line);
      if (input) ++entry.param_count;
      if (input && input->equals_form ? is_swept(equals_range(input->value)) : contains(line, "||Y"))
        ++entry.sweep_count;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace pellonex::optimization
