// Entry point: logger, command line, and one of the two transports.
#include "mcp_server/stdio_server.h"
#include "mcp_server/tcp_server.h"
#include "support/log.h"
#include "support/stop_request.h"

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace {

constexpr const char* kAbout = "Pellonex MCP Server - Exposes MT5 backtest and optimization tools via MCP";

struct Cli {
  bool stdio = false;  // accepted for clients that pass it; changes nothing
  std::optional<std::uint16_t> port;
};

struct HelpRequested {};
struct UsageError {
  std::string message;
};
using ParseOutcome = std::variant<Cli, HelpRequested, UsageError>;

std::string program_name(const char* argv0) {
  std::string_view s = argv0 && *argv0 ? argv0 : "pellonex";
  size_t slash = s.rfind('/');
  return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

std::string usage(const std::string& name) { return "Usage: " + name + " [OPTIONS]"; }

std::string help_text(const std::string& name) {
  return std::string(kAbout) + "\n\n" + usage(name) +
         "\n\n"
         "Options:\n"
         "  -s, --stdio        Run as stdio MCP server (default)\n"
         "  -p, --port <PORT>  Run on TCP port for debugging\n"
         "  -h, --help         Print help\n";
}

// A port is a decimal integer from 0 to 65535 (a leading "+" allowed).
std::optional<std::uint16_t> read_port(std::string_view text, std::string& problem) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    problem = text.empty() ? "cannot parse integer from empty string" : "invalid digit found in string";
    return std::nullopt;
  }
  unsigned long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      problem = "invalid digit found in string";
      return std::nullopt;
    }
    if (value <= 65535) value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (negative && value != 0) {
    problem = "-" + std::string(digits) + " is not in 0..=65535";
    return std::nullopt;
  }
  if (value > 65535) {
    problem = std::string(digits) + " is not in 0..=65535";
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

ParseOutcome parse_cli(int argc, char** argv) {
  Cli cli;
  bool port_seen = false;
  auto set_port = [&](std::string_view value) -> std::optional<UsageError> {
    if (port_seen) return UsageError{"the argument '--port <PORT>' cannot be used multiple times"};
    port_seen = true;
    std::string problem;
    auto port = read_port(value, problem);
    if (!port)
      return UsageError{"invalid value '" + std::string(value) + "' for '--port <PORT>': " + problem};
    cli.port = *port;
    return std::nullopt;
  };
  auto set_stdio = [&]() -> std::optional<UsageError> {
    if (cli.stdio) return UsageError{"the argument '--stdio' cannot be used multiple times"};
    cli.stdio = true;
    return std::nullopt;
  };
  auto missing_port = [] { return UsageError{"a value is required for '--port <PORT>' but none was supplied"}; };

  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    std::optional<UsageError> problem;
    if (a == "--") {
      if (i + 1 < argc) return UsageError{"unexpected argument '" + std::string(argv[i + 1]) + "' found"};
      break;
    } else if (a == "--help") {
      return HelpRequested{};
    } else if (a == "--stdio") {
      problem = set_stdio();
    } else if (a == "--port") {
      if (i + 1 >= argc) return missing_port();
      problem = set_port(argv[++i]);
    } else if (a.substr(0, 7) == "--port=") {
      problem = set_port(a.substr(7));
    } else if (a.size() >= 2 && a[0] == '-' && a[1] != '-') {
      // A cluster of short options ("-s", "-sp 8080", "-p8080", "-p=8080").
      for (size_t k = 1; k < a.size() && !problem; ++k) {
        char c = a[k];
        if (c == 'h') return HelpRequested{};
        if (c == 's') {
          problem = set_stdio();
        } else if (c == 'p') {
          std::string_view rest = a.substr(k + 1);
          if (!rest.empty() && rest[0] == '=') rest.remove_prefix(1);
          if (!rest.empty() || k + 1 < a.size()) {
            problem = set_port(rest);
          } else {
            if (i + 1 >= argc) return missing_port();
            problem = set_port(argv[++i]);
          }
          break;
        } else {
          return UsageError{"unexpected argument '-" + std::string(1, c) + "' found"};
        }
      }
    } else {
      return UsageError{"unexpected argument '" + std::string(a) + "' found"};
    }
    if (problem) return *problem;
  }
  return cli;
}

// Ends the process without running static destructors: the start-up check
// may still be running on its own thread, and must not see the objects it
// uses torn down under it.
[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  // A vanished client must show as a write error, never as a signal.
  ::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit must fail with EFBIG, which the write
  // reports and survives, rather than end the server.
  ::signal(SIGXFSZ, SIG_IGN);
  // Ignored by the parent, SIGCHLD stays ignored across exec, and the system
  // then reaps our children itself: waitpid would have no exit status left
  // to read for any command the server runs.
  ::signal(SIGCHLD, SIG_DFL);
  pellonex::log::install();
  // A client ends its server with SIGTERM (a terminal with SIGINT or
  // SIGHUP): a run in progress then ends as a failure and takes away what it
  // made before the server goes.
  try {
    pellonex::shutdown::install();
  } catch (const std::exception& e) {
    pellonex::log::warn("pellonex", "Cannot watch for stop signals: {}", e.what());
  }

  const std::string name = program_name(argc > 0 ? argv[0] : nullptr);
  ParseOutcome outcome = parse_cli(argc, argv);
  if (std::holds_alternative<HelpRequested>(outcome)) {
    std::fputs(help_text(name).c_str(), stdout);
    finish(0);
  }
  if (auto* bad = std::get_if<UsageError>(&outcome)) {
    std::fprintf(stderr, "error: %s\n\n%s\n\nFor more information, try '--help'.\n", bad->message.c_str(),
                 usage(name).c_str());
    finish(2);
  }
  const Cli& cli = std::get<Cli>(outcome);

  int status = 0;
  try {
    status = cli.port ? pellonex::mcp::run_tcp_server(*cli.port) : pellonex::mcp::run_stdio_server();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    status = 1;
  }
  finish(status);
}
