// Entry point: logger, command line, and one of the two transports.
#include "mcp_server/stdio_server.h"
#include "mcp_server/tcp_server.h"
#include "support/log.h"
#include "support/numbers.h"

#include <signal.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* kAbout = "Pellonex MCP Server - Exposes MT5 backtest and optimization tools via MCP";

struct Cli {
  bool stdio = false;
  std::optional<std::uint16_t> port;
};

std::string program_name(const char* argv0) {
  std::string_view s = argv0 ? argv0 : "pellonex";
  size_t slash = s.rfind('/');
  return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

std::string usage(const std::string& name) { return "Usage: " + name + " [OPTIONS]"; }

void print_help(const std::string& name) {
  std::printf(
      "%s\n\n%s\n\nOptions:\n"
      "  -s, --stdio        Run as stdio MCP server (default)\n"
      "  -p, --port <PORT>  Run on TCP port for debugging\n"
      "  -h, --help         Print help\n",
      kAbout, usage(name).c_str());
  std::fflush(stdout);
}

[[noreturn]] void usage_error(const std::string& name, const std::string& message) {
  std::fprintf(stderr, "error: %s\n\n%s\n\nFor more information, try '--help'.\n", message.c_str(),
               usage(name).c_str());
  std::exit(2);
}

Cli parse_cli(int argc, char** argv) {
  const std::string name = program_name(argc > 0 ? argv[0] : nullptr);
  Cli cli;
  auto set_port = [&](std::string_view value) {
    auto v = pellonex::parse_u64(value);
    if (!value.empty() && value[0] == '+') v.reset();
    if (!v || *v > 65535)
      usage_error(name, "invalid value '" + std::string(value) + "' for '--port <PORT>': " +
                            (v ? "65535 is the largest port" : "invalid digit found in string"));
    cli.port = static_cast<std::uint16_t>(*v);
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "-h" || a == "--help") {
      print_help(name);
      std::exit(0);
    } else if (a == "-s" || a == "--stdio") {
      cli.stdio = true;
    } else if (a == "-p" || a == "--port") {
      if (i + 1 >= argc) usage_error(name, "a value is required for '--port <PORT>' but none was supplied");
      set_port(argv[++i]);
    } else if (a.substr(0, 7) == "--port=") {
      set_port(a.substr(7));
    } else if (a.size() > 2 && a.substr(0, 2) == "-p") {
      set_port(a.substr(2));
    } else {
      usage_error(name, "unexpected argument '" + std::string(a) + "' found");
    }
  }
  return cli;
}

}  // namespace

int main(int argc, char** argv) {
  // A vanished client must show as a write error, never as a signal.
  ::signal(SIGPIPE, SIG_IGN);
  pellonex::log::install();
  Cli cli = parse_cli(argc, argv);
  try {
    if (cli.port) return pellonex::mcp::run_tcp_server(*cli.port);
    return pellonex::mcp::run_stdio_server();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}
