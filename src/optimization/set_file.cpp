#include "optimization/set_file.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"

namespace pellonex::optimization {
namespace {

std::vector<std::string_view> split_on(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t pos; (pos = text.find(sep, start)) != std::string_view::npos; start = pos + sep.size())
    parts.push_back(text.substr(start, pos - start));
  parts.push_back(text.substr(start));
  return parts;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// "name: value" split at the first colon, both sides trimmed.
struct ColonLine {
  std::string_view name;
  std::string_view value;
};
std::optional<ColonLine> split_colon_line(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return ColonLine{trim(line.substr(0, colon)), trim(line.substr(colon + 1))};
}

std::string member_or(const Json& object, const char* key, const char* fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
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

}  // namespace

Json read_set_parameters(const std::string& path) {
  const std::string text = read_utf8_file(path);
  Json parameters = Json::object();
  for (std::string_view line : lines(text)) {
    auto input = split_colon_line(line);
    if (!input) continue;
    Json parameter;
    if (contains(input->value, "||Y")) {
      auto parts = split_on(input->value, "||");
      if (parts.size() < 5) continue;
      parameter = {{"value", parts[0]}, {"from", parts[1]}, {"step", parts[2]}, {"to", parts[3]}, {"optimize", true}};
    } else {
      parameter = {{"value", input->value}, {"optimize", false}};
    }
    parameters[std::string(input->name)] = std::move(parameter);
  }
  return parameters;
}

std::size_t write_set_parameters(const std::string& path, const Json& parameters) {
  std::vector<std::string> out;
  for (const auto& [name, parameter] : parameters.items()) {
    if (!parameter.is_object()) continue;
    const std::string value = member_or(parameter, "value", "0");
    auto optimize = parameter.find("optimize");
    if (optimize != parameter.end() && optimize->is_boolean() && optimize->get<bool>()) {
      out.push_back(name + "=" + value + "||" + member_or(parameter, "from", "0") + "||" +
                    member_or(parameter, "step", "1") + "||" + member_or(parameter, "to", "0") + "||Y");
    } else {
      out.push_back(name + "=" + value);
    }
  }
  write_file(path, join_lines(out));
  return out.size();
}

std::size_t write_set_from_params(const std::string& path, const Json& params) {
  std::vector<std::string> out;
  for (const auto& [name, value] : params.items())
    if (value.is_string()) out.push_back(name + "=" + value.get<std::string>());
  write_file(path, join_lines(out));
  return out.size();
}

std::string patch_value_text(const Json& value) {
  if (value.is_number()) return text_float(value.get<double>());
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return dump_compact(value);
}

std::size_t patch_set_file(const std::string& path, const Json& patches) {
  const std::string text = read_utf8_file(path);
  std::vector<std::string> out;
  for (std::string_view line : lines(text)) out.emplace_back(line);

  for (const auto& [key, patch] : patches.items()) {
    const std::string value = patch_value_text(patch);
    const std::string colon_prefix = key + ":";
    const std::string equals_prefix = key + "=";
    bool replaced = false;
    for (std::string& line : out) {
      if (starts_with(line, colon_prefix)) {
        line = key + ": " + value;
      } else if (starts_with(line, equals_prefix)) {
        line = key + "=" + value;
      } else {
        continue;
      }
      replaced = true;
      break;
    }
    if (!replaced) out.push_back(key + ": " + value);
  }
  write_file(path, join_lines(out));
  return patches.size();
}

void clone_set_file(const std::string& source, const std::string& destination) { copy_file(source, destination); }

std::vector<LineDifference> diff_set_files(const std::string& file_a, const std::string& file_b) {
  const std::string text_a = read_utf8_file(file_a);
  const std::string text_b = read_utf8_file(file_b);
  const auto lines_a = lines(text_a);
  const auto lines_b = lines(text_b);
  std::vector<LineDifference> differences;
  for (size_t i = 0; i < lines_a.size() && i < lines_b.size(); ++i)
    if (lines_a[i] != lines_b[i]) differences.push_back({i + 1, std::string(lines_a[i]), std::string(lines_b[i])});
  return differences;
}

std::map<std::string, SweepRange> describe_sweep(const std::string& path) {
  const std::string text = read_utf8_file(path);
  std::map<std::string, SweepRange> sweeps;
  for (std::string_view line : lines(text)) {
    auto input = split_colon_line(line);
    if (!input || !contains(input->value, "||Y")) continue;
    size_t dots = input->value.find("..");
    if (dots == std::string_view::npos) continue;
    // Only the "||Y" marks are cut from the upper bound, so white space
    // before them stays part of it.
    std::string to = erase_all(trim(input->value.substr(dots + 2)), "||Y");
    sweeps[std::string(input->name)] = {std::string(trim(input->value.substr(0, dots))), std::move(to)};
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
    // A folder, a UTF-16 file or one without permission counts as empty.
    std::string text;
    try {
      text = read_utf8_file(item.path);
    } catch (const Error&) {
    }
    for (std::string_view line : lines(text)) {
      if (contains(line, ":")) ++entry.param_count;
      if (contains(line, "||Y")) ++entry.sweep_count;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace pellonex::optimization
