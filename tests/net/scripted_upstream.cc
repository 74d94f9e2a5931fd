// Test support: the scripted upstream server and the listener that never
// completes a connection.
#include "tests/net/scripted_upstream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace {

// A monotonic clock keeps the deadlines below unaffected by changes to the wall clock.
int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The zeroed port asks the system for any free one, which getsockname then reads back; a failed
// bind or listen aborts, so no test runs against a wrong port.
int loopback_listener(int backlog, int* port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(s, backlog) != 0)
    abort();
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return s;
}

bool wait_readable(int fd, int timeout_ms) {
  pollfd p = {fd, POLLIN, 0};
  // Both a timeout and a poll error give false.
  return poll(&p, 1, timeout_ms) > 0;
}

// The Content-Length value of a request header, 0 without one.
size_t content_length(const std::string& header) {
  // Only lines after a CRLF are checked, so the request line never matches; callers pass the
  // header up to the CRLF of its last line so that line is found too.
  size_t pos = 0;
  while ((pos = header.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    if (strncasecmp(header.c_str() + pos, "Content-Length:", 15) == 0)
      return strtoul(header.c_str() + pos + 15, nullptr, 10);
  }
  return 0;
}

void send_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    // An error or a closed peer ends the sending early without a report.
    if (k <= 0) return;
    p += k;
    n -= static_cast<size_t>(k);
  }
}

}  // namespace

CScriptedUpstream::CScriptedUpstream(const upstream_answer& answer)
    : answer_(answer) {
  listener_ = loopback_listener(8, &port_);
  // The thread starts last, since run() uses the listener and port set above.
  thread_ = std::thread([this] { run(); });
}

CScriptedUpstream::~CScriptedUpstream() {
  // run() and serve() check stop_ between their 20 ms polls, so the join returns soon after.
  stop_ = true;
  thread_.join();
  close(listener_);
}

std::string CScriptedUpstream::request(size_t i) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits up to 5 s for request i and gives "" if it never arrived.
  arrived_.wait_for(lock, std::chrono::seconds(5),
                    [&] { return requests_.size() > i; });
  return requests_.size() > i ? requests_[i] : "";
}

void CScriptedUpstream::run() {
  while (!stop_) {
    if (!wait_readable(listener_, 20)) continue;
    // Connections are served one at a time; accepted_ counts each accepted one.
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    accepted_++;
    serve(fd);
    close(fd);
  }
}

void CScriptedUpstream::serve(int fd) {
  std::string got;
  size_t want = std::string::npos;  // known once the header has ended
  int64_t deadline = now_ms() + 5000;
  char buf[65536];
  // Reading ends at the header plus its Content-Length body, a closed peer, stop, or 5 s; e.g. a
  // header ending at index 40 with Content-Length 5 sets want to 49.
  while (!stop_ && now_ms() < deadline && (want == std::string::npos ||
                                           got.size() < want)) {
    if (!wait_readable(fd, 20)) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    size_t end = got.find("\r\n\r\n");
    if (want == std::string::npos && end != std::string::npos)
      want = end + 4 + content_length(got.substr(0, end + 2));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(got);
  }
  arrived_.notify_all();

  const std::string& a = answer_.bytes;
  // A negative pause_at sends the whole answer in one piece.
  size_t split = answer_.pause_at >= 0 ? static_cast<size_t>(answer_.pause_at)
                                       : a.size();
  send_all(fd, a.data(), split);
  if (split < a.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(answer_.pause_ms));
    send_all(fd, a.data() + split, a.size() - split);
  }
  // With keep_open the connection stays until the client closes it or the destructor stops the
  // loop.
  if (!answer_.keep_open) return;
  while (!stop_) {
    if (!wait_readable(fd, 20)) continue;
    if (recv(fd, buf, sizeof buf, 0) <= 0) return;
  }
}

int unused_loopback_port() {
  int port;
  int s = loopback_listener(1, &port);
  close(s);
  return port;
}

CStuckListener::CStuckListener() {
  listener_ = loopback_listener(0, &port_);
  // Connections that fill the accept queue; none is ever accepted, so the
  // system drops the handshake of every later one.
  for (int i = 0; i < 4; i++) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers_.push_back(c);
  }
  // The wait lets the filler handshakes settle before a test connects.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

CStuckListener::~CStuckListener() {
  for (int c : fillers_) close(c);
  close(listener_);
}
