// End-to-end support shared by both platforms: program folder files, the
// server's environment and loopback clients. Starting and stopping the
// process is server_fixture_posix.cc's or server_fixture_win32.cc's.
#include "tests/e2e/server_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#ifndef _WIN32
extern char** environ;  // the run-time library of Windows declares it
#endif

namespace {

// Windows' variable names are case-blind.
bool same_name(const std::string& a, const std::string& b) {
  return TEST_ON_WINDOWS ? strcasecmp(a.c_str(), b.c_str()) == 0 : a == b;
}

}  // namespace

int free_port() {
  // Below the ports the system hands to client sockets (from 32768 on
  // Linux, 49152 on Windows), so that no connection of a test running
  // beside this one takes it before the server binds it; drawn at random,
  // so that such tests rarely draw the same one.
  static std::mt19937 draw(static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 1000; attempt++) {
    int port = 20000 + static_cast<int>(draw() % 12000);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);  // the server listens on all
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool free = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(s);
    if (free) return port;
  }
  return 0;
}

// The folders on the way are made with the same narrow calls as the file,
// so that the names reach the disk as the server reads them.
void CTestServer::put(const std::string& relative_path,
                      const std::string& bytes) const {
  std::string path = native_dir_ + "/" + relative_path;
  for (size_t at = native_dir_.size() + 1;
       (at = path.find('/', at)) != std::string::npos; at++)
    mkdir(path.substr(0, at).c_str(), 0700);
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) {
    ADD_FAILURE() << "cannot write " << path;
    return;
  }
  fwrite(bytes.data(), 1, bytes.size(), out);
  fclose(out);
}

void CTestServer::write_config(const std::string& bytes) const {
  put("vnr.conf", bytes);
}

void CTestServer::set_env(const std::string& name, const std::string& value) {
  for (auto& v : env_) {
    if (same_name(v.first, name)) {
      v.second = value;
      return;
    }
  }
  env_.emplace_back(name, value);
}

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CTestServer::use_defaults(const std::string& extra_config) {
  // Its own lock (the mutex's name on Windows), no browser, no display:
  // without one Wine gives the program no window.
  env_ = {{"VARNEL_INSTANCE_LOCK", temp_dir_ + "/instance.lock"},
          {"VARNEL_NO_BROWSER", "1"},
          {"DISPLAY", ""},
          {"WAYLAND_DISPLAY", ""}};
  write_config("server_port " + std::to_string(port_) +
               "\ndocument_root /htdocs\nflag_auto_detect false\n" +
               extra_config);
}

bool CTestServer::wait_listening() {
  int64_t until = steady_ms() + 10000;
  while (steady_ms() < until) {
    int fd = connect_client();
    if (fd >= 0) {
      close(fd);
      return true;
    }
    if (ended()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<std::string> CTestServer::server_environment() const {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& v : env_) replaced = replaced || same_name(v.first, name);
    if (!replaced) env.push_back(entry);
  }
  for (const auto& v : env_) {
    if (!v.second.empty()) env.push_back(v.first + "=" + v.second);
  }
  return env;
}

std::string CTestServer::stderr_text() const { return read("stderr.txt"); }

std::string CTestServer::read(const std::string& relative_path) const {
  std::string all;
  FILE* in = fopen((native_dir_ + "/" + relative_path).c_str(), "rb");
  if (!in) return all;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) all.append(buf, n);
  fclose(in);
  return all;
}

int CTestServer::connect_client() const {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string CTestServer::request(const std::string& bytes) const {
  int fd = connect_client();
  if (fd < 0) return "<no connection>";
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Nothing more comes: a header cut short ends at once, not at the deadline.
  shutdown(fd, SHUT_WR);
  std::string answer = read_all(fd);
  close(fd);
  return answer;
}

bool readable_within(int fd, int timeout_ms) {
  pollfd p = {};
  p.fd = fd;
  p.events = POLLIN;
  return poll(&p, 1, timeout_ms) > 0;
}

std::string read_all(int fd, int timeout_ms) {
  std::string all;
  int64_t until = steady_ms() + timeout_ms;
  char buf[65536];
  for (;;) {
    int left = static_cast<int>(until - steady_ms());
    if (left <= 0 || !readable_within(fd, left)) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}
