/*
 * Builds the catalog entries for compiling Expert Advisors and for listing, searching and copying
 * experts, indicators and scripts. The functions share no state: each one hands its own constant
 * text to definition() and returns the parsed value. get_tools_list decides whether and where an
 * entry appears, so a new builder also needs a push there. An argument name in a text is what the
 * client will send, so it has to match the name the handler reads.
 */
#include "tools/definitions/experts.h"

#include "tools/definitions/definition.h"

namespace pellonex::tools::definitions::experts {

// Neither argument is required: the handler takes whichever of the two it gets.
Json tool_compile_ea() {
  // The either-or rule stands only in the description, for the client to read; the schema itself
  // also accepts an empty object or both arguments.
  return definition(R"json({
    "name": "compile_ea",
    "description": "Compile an MQL5 Expert Advisor via MetaEditor. Provide either 'expert' (EA name, searches project and MT5 Experts dirs) or 'expert_path' (full path to .mq5 file).",
    "inputSchema": {
      "type": "object",
      "properties": {
        "expert": {"type": "string", "description": "EA name without extension (e.g. 'KRV07')"},
        "expert_path": {"type": "string", "description": "Full path to the .mq5 source file"}
      }
    }
  })json");
}

// "filter" is optional, unlike the "pattern" that search_experts requires.
Json tool_list_experts() {
  return definition(R"json({
    "name": "list_experts",
    "description": "List all compiled Expert Advisors",
    "inputSchema": {
      "type": "object",
      "properties": {
        "filter": {"type": "string"}
      }
    }
  })json");
}

// "default" is a note to the client: in JSON Schema it does not fill in a missing argument, so the
// handler has to treat an absent "include_builtin" as false itself.
Json tool_list_indicators() {
  return definition(R"json({
    "name": "list_indicators",
    "description": "List all custom indicators in MQL5/Indicators",
    "inputSchema": {
      "type": "object",
      "properties": {
        "filter": {"type": "string", "description": "Optional name filter pattern"},
        "include_builtin": {"type": "boolean", "default": false, "description": "Include built-in MT5 indicators"}
      }
    }
  })json");
}

// Has the same optional "filter" as the indicator list, but no "include_builtin" switch.
Json tool_list_scripts() {
  return definition(R"json({
    "name": "list_scripts",
    "description": "List all scripts in MQL5/Scripts",
    "inputSchema": {
      "type": "object",
      "properties": {
        "filter": {"type": "string", "description": "Optional name filter pattern"}
      }
    }
  })json");
}

// "pattern" is in "required", so a client that follows the schema cannot search without one.
Json tool_search_experts() {
  return definition(R"json({
    "name": "search_experts",
    "description": "Search for Expert Advisors by name pattern across MT5 Experts directory and subdirectories",
    "inputSchema": {
      "type": "object",
      "properties": {
        "pattern": {"type": "string", "description": "Search pattern (case-insensitive substring match)"}
      },
      "required": ["pattern"]
    }
  })json");
}

// Only "pattern" is required; "include_builtin" repeats the name and default used by
// list_indicators, and the two should stay alike.
Json tool_search_indicators() {
  return definition(R"json({
    "name": "search_indicators",
    "description": "Search for indicators by name pattern across MT5 directories and subdirectories",
    "inputSchema": {
      "type": "object",
      "properties": {
        "pattern": {"type": "string", "description": "Search pattern (case-insensitive substring match)"},
        "include_builtin": {"type": "boolean", "default": false, "description": "Include built-in MT5 indicators in search"}
      },
      "required": ["pattern"]
    }
  })json");
}

// Takes the same single argument as search_experts; a change to the matching rule has to be worded
// in all three search texts.
Json tool_search_scripts() {
  return definition(R"json({
    "name": "search_scripts",
    "description": "Search for scripts by name pattern across MT5 Scripts directory and subdirectories",
    "inputSchema": {
      "type": "object",
      "properties": {
        "pattern": {"type": "string", "description": "Search pattern (case-insensitive substring match)"}
      },
      "required": ["pattern"]
    }
  })json");
}

// "source_path" is a full path, not a name. "target_name" goes without an extension, so a client
// sends "MyCopy" rather than "MyCopy.mq5".
Json tool_copy_indicator_to_project() {
  return definition(R"json({
    "name": "copy_indicator_to_project",
    "description": "Copy an indicator file from MT5 Indicators directory to the project directory",
    "inputSchema": {
      "type": "object",
      "properties": {
        "source_path": {"type": "string", "description": "Full source path to the indicator file (.mq5 or .ex5)"},
        "target_name": {"type": "string", "description": "Optional: Rename the file (without extension). If not provided, uses original name"}
      },
      "required": ["source_path"]
    }
  })json");
}

// The arguments match those of copy_indicator_to_project, so a client can fill both tools in the
// same way.
Json tool_copy_script_to_project() {
  return definition(R"json({
    "name": "copy_script_to_project",
    "description": "Copy a script file from MT5 Scripts directory to the project directory",
    "inputSchema": {
      "type": "object",
      "properties": {
        "source_path": {"type": "string", "description": "Full source path to the script file (.mq5 or .ex5)"},
        "target_name": {"type": "string", "description": "Optional: Rename the file (without extension). If not provided, uses original name"}
      },
      "required": ["source_path"]
    }
  })json");
}

}  // namespace pellonex::tools::definitions::experts
