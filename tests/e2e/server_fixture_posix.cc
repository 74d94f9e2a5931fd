// End-to-end support on POSIX: the program folder, and the server's process
// started with fork and execve and stopped with signals.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/server_fixture.h"

namespace fs = std::filesystem;

namespace {

// Runs the server as a child process on POSIX. The constructor makes a fresh folder under TMPDIR
// (or /tmp) holding a copy of the binary, htdocs and skin/default. start forks and execs that
// copy, and signal, stop, wait_exit and ended act on it through pid_. pid_ is -1 whenever no child
// is known, and each reap resets it, so later calls return at once.
std::string make_temp_dir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") +
                        "/varnel_e2e_XXXXXX";
  // mkdtemp fills in the six X's in place; without the folder nothing else can run, so failure
  // aborts.
  if (!mkdtemp(pattern.data())) abort();
  return pattern;
}

}  // namespace

CTestServer::CTestServer(const std::string& extra_config,
                         const std::string& folder_name)
    : temp_dir_(make_temp_dir()),
      dir_(folder_name.empty() ? temp_dir_ : temp_dir_ + "/" + folder_name),
      native_dir_(dir_),
      port_(free_port()) {
  fs::create_directories(dir_);
  fs::copy_file(VARNEL_BINARY, dir_ + "/varnel");
  fs::create_directories(dir_ + "/htdocs");
  fs::create_directories(dir_ + "/skin/default");
  use_defaults(extra_config);
}

CTestServer::~CTestServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Reaped before the folder goes, so the removal does not race a still-running child.
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove_all(temp_dir_, ignored);
}

bool CTestServer::start(bool wait_until_listening) {
  // Made before the fork: the child only calls what is safe there.
  std::vector<std::string> env_text = server_environment();
  std::vector<char*> envp;
  // The pointers point into env_text, which must outlive execve; the child uses its copy of both.
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = dir_ + "/varnel";
  std::string err_path = dir_ + "/stderr.txt";
  pid_ = fork();
  if (pid_ == 0) {
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    // Started from elsewhere: the program folder is the binary's own.
    if (chdir("/") != 0) _exit(127);
    char* argv[] = {binary.data(), nullptr};
    execve(binary.c_str(), argv, envp.data());
    // Reached only when execve fails, so wait_exit then reports 127.
    _exit(127);
  }
  if (!wait_until_listening) return pid_ > 0;
  return wait_listening();
}

bool CTestServer::ended() {
  if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
  pid_ = -1;
  return true;
}

int CTestServer::wait_exit(int timeout_ms) {
  int64_t until = steady_ms() + timeout_ms;
  while (pid_ > 0) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A SIGKILL ends as 128 + 9 = 137, the same code the Windows fixture gives.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (steady_ms() >= until) return -1;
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
