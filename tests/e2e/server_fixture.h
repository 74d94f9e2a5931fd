// End-to-end support: the real binary copied into a fresh program folder
// with its own vnr.conf and a free port, started, talked to over loopback
// and stopped: with a signal on POSIX; on Windows by WM_CLOSE to its window
// "TrayWnd" (or its UI thread), SIGKILL standing for TerminateProcess.
#ifndef TESTS_E2E_SERVER_FIXTURE_H
#define TESTS_E2E_SERVER_FIXTURE_H

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/platform_kind.h"

class CTestServer {
 public:
  // A fresh program folder holding the binary, "htdocs/" and
  // "skin/default/". The configuration names the port, document_root
  // /htdocs and no start-up page, then the extra lines. The program folder
  // may be given a name of its own inside the temporary folder.
  explicit CTestServer(const std::string& extra_config = "",
                       const std::string& folder_name = "");
  ~CTestServer();  // kills a server still running, removes the folder

  // The program folder as std::filesystem names it. On Windows the server
  // reads names in the ANSI code page, so the bytes the tests give for
  // names are taken as ANSI text: put() writes them as the server sees
  // them, and dir() is the same folder in the file system library's form.
  const std::string& dir() const { return dir_; }
  int port() const { return port_; }
  // Writes a file below the program folder, making its folders.
  void put(const std::string& relative_path, const std::string& bytes) const;
  // The bytes of a file below the program folder; empty when it cannot be
  // read.
  std::string read(const std::string& relative_path) const;
  // Replaces vnr.conf with exactly these bytes.
  void write_config(const std::string& bytes) const;

  // Sets a variable of the server's environment; an empty value removes
  // it. By default each server has a single-instance lock of its own
  // (VARNEL_INSTANCE_LOCK in its temporary folder), no browser and no
  // display.
  void set_env(const std::string& name, const std::string& value);
  const std::string& temp_dir() const { return temp_dir_; }

  // Starts the binary; waits until it accepts connections unless told not
  // to. false when it did not come up within 10 seconds.
  bool start(bool wait_until_listening = true);
  // Sends the signal, then the exit code (-1 when it did not exit within
  // the time). On Windows SIGKILL ends the process with code 128 + 9, any
  // other signal posts WM_CLOSE, the path of the tray menu's Exit.
  int stop(int timeout_ms = 30000, int sig = SIGTERM);
  // Sends the signal and returns at once.
  void signal(int sig) const;
  // The exit code once the process has ended by itself, -1 on time-out.
  int wait_exit(int timeout_ms);
  // What the server wrote to its standard error stream.
  std::string stderr_text() const;

  // A connected loopback socket, or -1.
  int connect_client() const;
  // Sends the bytes on a new connection, ends its sending side and reads
  // until the server closes.
  std::string request(const std::string& bytes) const;
  std::string get(const std::string& target) const {
    return request("GET " + target + " HTTP/1.0\r\n\r\n");
  }

 private:
  // The environment of the server: this process's, with env_ applied.
  std::vector<std::string> server_environment() const;
  // The environment every run gets, and the settings file with the port.
  void use_defaults(const std::string& extra_config);
  // Waits up to 10 s for the port; false when the server ended first.
  bool wait_listening();
  // Whether the started server has ended (it is then forgotten).
  bool ended();

  std::string temp_dir_;
  std::string dir_;
  std::string native_dir_;  // dir_ for the C library's calls
  int port_;
  std::vector<std::pair<std::string, std::string>> env_;
#ifdef _WIN32
  void* process_ = nullptr;  // the server's process handle
  unsigned long thread_id_ = 0;  // its UI thread, the first one
#else
  pid_t pid_ = -1;
#endif
};

// Reads from the socket until the peer closes (or timeout_ms passes).
std::string read_all(int fd, int timeout_ms = 15000);
// true when the peer closed or sent bytes within timeout_ms.
bool readable_within(int fd, int timeout_ms);
// A TCP port on loopback that nothing listens on now.
int free_port();
// A steady clock in milliseconds, for the tests' deadlines.
int64_t steady_ms();

#endif
