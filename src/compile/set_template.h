// .set templates from an Expert Advisor's source: every "input " declaration
// with its default value, in the "name=value" form the tester reads.
#pragma once

#include "models/config.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex {

struct InputDeclaration {
  std::string type;
  std::string name;
  std::string default_value;               // "0" when the declaration gives none
  std::optional<std::string> description;  // the trailing "//" comment, trimmed
};

// The declarations of the lines that, trimmed, begin with "input " (so
// neither "sinput" nor "input" followed by a tab), in source order.
std::vector<InputDeclaration> parse_input_declarations(std::string_view source);

// The file text: two comment lines naming `ea`, then per input its
// description as a comment (when not empty) and "name=default", each
// followed by an empty line.
std::string render_set_template(std::string_view ea, const std::vector<InputDeclaration>& inputs);

struct SetTemplateFile {
  std::string path;  // the file written
  std::vector<InputDeclaration> inputs;
};

// Reads the source of `ea` (a path, else <experts_dir>/<ea>.mq5) and writes
// its template: to `output_path` kept inside the profiles folder (or the
// source's folder) by safe_output_path, else <tester_profiles_dir>/<ea>.set,
// else beside the source with the extension "set". Errors: "Cannot find EA:
// {}", "EA file not found: {}", the safe_output_path ones, an "ea" holding
// "/" where it would name the file, a target that is the source itself, and
// the reader's or the OS's text. Nothing is written when any check fails.
SetTemplateFile write_set_template(const Config& config, const std::string& ea,
                                   const std::optional<std::string>& output_path);

}  // namespace pellonex
