// End-to-end support: program folders, the server process and loopback
// clients.
#include "tests/e2e/server_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

extern char** environ;

namespace {

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string make_temp_dir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") +
                        "/varnel_e2e_XXXXXX";
  if (!mkdtemp(pattern.data())) abort();
  return pattern;
}

}  // namespace

int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

CTestServer::CTestServer(const std::string& extra_config,
                         const std::string& folder_name)
    : temp_dir_(make_temp_dir()),
      dir_(folder_name.empty() ? temp_dir_ : temp_dir_ + "/" + folder_name),
      port_(free_port()) {
  fs::create_directories(dir_);
  fs::copy_file(VARNEL_BINARY, dir_ + "/varnel");
  fs::create_directories(dir_ + "/htdocs");
  fs::create_directories(dir_ + "/skin/default");
  env_ = {{"VARNEL_INSTANCE_LOCK", temp_dir_ + "/instance.lock"},
          {"VARNEL_NO_BROWSER", "1"},
          {"DISPLAY", ""},
          {"WAYLAND_DISPLAY", ""}};
  write_config("server_port " + std::to_string(port_) +
               "\ndocument_root /htdocs\nflag_auto_detect false\n" +
               extra_config);
}

CTestServer::~CTestServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove_all(temp_dir_, ignored);
}

void CTestServer::put(const std::string& relative_path,
                      const std::string& bytes) const {
  fs::path path = fs::path(dir_) / relative_path;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void CTestServer::write_config(const std::string& bytes) const {
  put("vnr.conf", bytes);
}

void CTestServer::set_env(const std::string& name, const std::string& value) {
  for (auto& v : env_) {
    if (v.first == name) {
      v.second = value;
      return;
    }
  }
  env_.emplace_back(name, value);
}

bool CTestServer::start(bool wait_until_listening) {
  // Made before the fork: the child only calls what is safe there.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; e++) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& v : env_) replaced = replaced || v.first == name;
    if (!replaced) env_text.push_back(entry);
  }
  for (const auto& v : env_) {
    if (!v.second.empty()) env_text.push_back(v.first + "=" + v.second);
  }
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = dir_ + "/varnel";
  pid_ = fork();
  if (pid_ == 0) {
    int err = open((dir_ + "/stderr.txt").c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    // Started from elsewhere: the program folder is the binary's own.
    if (chdir("/") != 0) _exit(127);
    char* argv[] = {binary.data(), nullptr};
    execve(binary.c_str(), argv, envp.data());
    _exit(127);
  }
  if (!wait_until_listening) return pid_ > 0;
  int64_t until = now_ms() + 10000;
  while (now_ms() < until) {
    int fd = connect_client();
    if (fd >= 0) {
      close(fd);
      return true;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    usleep(20000);
  }
  return false;
}

int CTestServer::wait_exit(int timeout_ms) {
  int64_t until = now_ms() + timeout_ms;
  while (pid_ > 0) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (now_ms() >= until) return -1;
    usleep(10000);
  }
  return -1;
}

int CTestServer::stop(int timeout_ms, int sig) {
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  return wait_exit(timeout_ms);
}

void CTestServer::signal(int sig) const {
  if (pid_ > 0) kill(pid_, sig);
}

std::string CTestServer::stderr_text() const {
  std::ifstream in(dir_ + "/stderr.txt", std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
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
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

std::string read_all(int fd, int timeout_ms) {
  std::string all;
  int64_t until = now_ms() + timeout_ms;
  char buf[65536];
  for (;;) {
    int left = static_cast<int>(until - now_ms());
    if (left <= 0 || !readable_within(fd, left)) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}
