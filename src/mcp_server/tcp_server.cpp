// The TCP transport for debugging: 127.0.0.1 only, one session per
// connection, each on a thread of its own so that one client's long tool call
// never holds up another's. Unlike stdio, a line that does not parse gets no
// answer and a failed write ends only its own connection.
#include "mcp_server/tcp_server.h"

#include "mcp_server/mcp_server.h"
#include "mcp_server/session_loop.h"
#include "support/error.h"
#include "support/log.h"
#include "support/text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

namespace pellonex::mcp {
namespace {

constexpr const char* kOrigin = "pellonex";
constexpr int kBacklog = 128;
// How long the accept loop rests when the process (or the system) has run
// out of descriptors or memory: a connection that ends frees what the next
// one needs, and waiting clients stay queued meanwhile.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif

// Descriptors never leak into the terminal, MetaEditor or any other child:
// they would keep a client's connection open long after the session ended.
int cloexec_socket() {
#ifdef SOCK_CLOEXEC
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

int cloexec_accept(int listener, sockaddr_in& peer) {
  socklen_t len = sizeof peer;
#if defined(__linux__)
  return ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
#else
  int fd = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

std::string address_text(const sockaddr_in& addr) {
  char ip[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

int listen_on_loopback(std::uint16_t port) {
  int fd = cloexec_socket();
  if (fd < 0) throw Error(os_error_text(errno));
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kBacklog) != 0) {
    int e = errno;
    ::close(fd);
    throw Error(os_error_text(e));
  }
  return fd;
}

void send_all(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left) {
    ssize_t w = ::send(fd, p, left, kSendFlags);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) throw Error(os_error_text(errno));
    if (w == 0) throw Error("failed to write whole buffer");
    p += w;
    left -= static_cast<size_t>(w);
  }
}

// A web page in the user's browser can POST to this port; its body lines
// would then be read as tool calls. Such a request shows itself in its
// request line or its Host header long before the body.
bool is_http_line(std::string_view line) {
  static constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE",
                                                  "CONNECT", "OPTIONS", "TRACE", "PATCH"};
  if (ascii_lower(line.substr(0, 5)) == "host:") return true;
  for (std::string_view method : kMethods) {
    if (!starts_with(line, method) || line.size() < method.size() + 2 || line[method.size()] != ' ') continue;
    std::string_view target = line.substr(method.size() + 1);
    if (target[0] == '/' || target[0] == '*' || starts_with(target, "http://") || starts_with(target, "https://"))
      return true;
  }
  return false;
}

// One connection, from its first line to the peer's end of sending, a read
// failure, an HTTP request or a write failure (thrown).
void handle_connection(int fd, const std::string& peer) {
  McpServer server;
  serve_session(server, fd,
                {.read_failure = "Failed to read",
                 .answer_parse_errors = false,
                 .write = [fd](std::string_view line) { send_all(fd, line); },
                 .refuse = [&peer](std::string_view line) {
                   if (!is_http_line(line)) return false;
                   log::error(kOrigin,
                              "Closing connection from {}: it sent an HTTP request (a web page can reach this port), "
                              "not JSON-RPC",
                              peer);
                   return true;
                 }});
}

void connection_task(int fd, std::string peer) {
  try {
    handle_connection(fd, peer);
  } catch (const std::exception& e) {
    log::error(kOrigin, "Connection error: {}", e.what());
  }
  // Our side is done sending; the peer sees the end of the stream.
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

// Accept failures that say the process or the system is short of a
// resource for now, not that the listener is broken.
bool is_resource_shortage(int errnum) {
  return errnum == EMFILE || errnum == ENFILE || errnum == ENOBUFS || errnum == ENOMEM;
}

}  // namespace

int run_tcp_server(std::uint16_t port) {
  log::info(kOrigin, "Starting Pellonex MCP server on TCP port {}", port);
  int listener = listen_on_loopback(port);
  log::info(kOrigin, "Listening on 127.0.0.1:{}", port);
  // Logged once per run of failures, so that idle clients holding every
  // descriptor for an hour do not fill the log.
  bool short_of_resources = false;
  for (;;) {
    sockaddr_in peer{};
    int fd = cloexec_accept(listener, peer);
    if (fd < 0) {
      // A connection that was reset while it waited in the queue is that
      // client's loss, not the listener's (BSD kernels report it here).
      if (errno == EINTR || errno == ECONNABORTED) continue;
      int e = errno;
      if (is_resource_shortage(e)) {
        if (!short_of_resources)
          log::error(kOrigin, "Failed to accept a connection: {}; still listening, retrying", os_error_text(e));
        short_of_resources = true;
        std::this_thread::sleep_for(kAcceptPause);
        continue;
      }
      ::close(listener);
      throw Error(os_error_text(e));
    }
    short_of_resources = false;
#ifdef SO_NOSIGPIPE
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    std::string peer_text = address_text(peer);
    log::info(kOrigin, "New connection from {}", peer_text);
    try {
      std::thread(connection_task, fd, std::move(peer_text)).detach();
    } catch (const std::system_error& e) {
      log::error(kOrigin, "Connection error: {}", e.what());
      ::close(fd);
    }
  }
}

}  // namespace pellonex::mcp
