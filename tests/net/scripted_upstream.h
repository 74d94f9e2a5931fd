// Test support: a scripted upstream server on 127.0.0.1. It serves
// connections one after another on a thread of its own, records the exact
// bytes of each request (the header up to its empty line, then as many
// body bytes as its Content-Length names) and answers with prepared bytes.
// Needs nothing of the server, so the end-to-end tests use it too.
#ifndef TESTS_NET_SCRIPTED_UPSTREAM_H
#define TESTS_NET_SCRIPTED_UPSTREAM_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct upstream_answer {
  std::string bytes;   // sent once the request has been read
  int pause_at = -1;   // when set: bytes before it, a pause, then the rest
  int pause_ms = 0;
  bool keep_open = false;  // then hold the connection until the client
                           // closes it or the upstream is destroyed
};

class CScriptedUpstream {
 public:
  explicit CScriptedUpstream(const upstream_answer& answer);
  explicit CScriptedUpstream(const std::string& bytes)
      : CScriptedUpstream(upstream_answer{bytes}) {}
  ~CScriptedUpstream();

  int port() const { return port_; }
  // The request of connection i, waiting up to 5 s for it; "" if none.
  std::string request(size_t i = 0) const;
  // Connections accepted so far.
  int connections() const { return accepted_.load(); }

 private:
  void run();
  void serve(int fd);

  upstream_answer answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A loopback port on which nothing listens now.
int unused_loopback_port();

// A listener whose accept queue is full and never served, so a further
// connect to it never completes. Closes on destruction.
class CStuckListener {
 public:
  CStuckListener();
  ~CStuckListener();
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

#endif
