// Load for bench/page_bench.sh: client threads on 127.0.0.1, each opening
// one connection per request, sending a GET, reading the answer to the
// server's close and checking it. wrk opens a second, unused connection
// after every answer that ends at the close (as every page answer does),
// and its connects took more of the machine than the servers: this client
// makes exactly one connection per answer and little else.
// Run: page_load PORT PATH CLIENTS SECONDS BODY_BYTES
// Prints one line: TOTALS requests=N usec=U connect=C bad=B first_bad=S/L
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::chrono::steady_clock clock_type;

struct load_setting {
  sockaddr_in address;
  std::string request;
  long want_body;
  clock_type::time_point until;
};

struct thread_count {
  long answers = 0;
  long connect_errors = 0;
  long bad = 0;
  std::string first_bad = "-";
};

// The status of an answer and the length of its body; false when it has
// no status line or no end of its header.
bool read_answer(int s, int* status, long* body) {
  char buf[65536];
  std::string head;
  long total = 0;
  size_t head_end = std::string::npos;
  ssize_t n;
  while ((n = recv(s, buf, sizeof buf, 0)) > 0) {
    total += n;
    if (head_end == std::string::npos) {
      head.append(buf, static_cast<size_t>(n));
      head_end = head.find("\r\n\r\n");
    }
  }
  if (head_end == std::string::npos || head.compare(0, 5, "HTTP/") != 0)
    return false;
  const size_t blank = head.find(' ');
  if (blank == std::string::npos) return false;
  *status = atoi(head.c_str() + blank + 1);
  *body = total - static_cast<long>(head_end + 4);
  return true;
}

void run_client(const load_setting& setting, thread_count* count) {
  while (clock_type::now() < setting.until) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // A server that stops answering makes bad answers, not a client that
    // waits for ever.
    const timeval limit = {10, 0};
    if (s >= 0) setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (s < 0 || connect(s, reinterpret_cast<const sockaddr*>(&setting.address),
                         sizeof setting.address) != 0) {
      if (s >= 0) close(s);
      count->connect_errors++;
      continue;
    }
    int status = 0;
    long body = -1;
    const bool sent = send(s, setting.request.data(), setting.request.size(),
                           MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(setting.request.size());
    const bool read = sent && read_answer(s, &status, &body);
    close(s);
    count->answers++;
    if (!read || status != 200 || body != setting.want_body) {
      if (count->bad++ == 0)
        count->first_bad = std::to_string(status) + "/" + std::to_string(body);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: page_load PORT PATH CLIENTS SECONDS BODY_BYTES\n");
    return 2;
  }
  const int port = atoi(argv[1]);
  const int clients = atoi(argv[3]);
  const double seconds = atof(argv[4]);
  if (port <= 0 || port > 65535 || clients <= 0 || seconds <= 0) {
    fprintf(stderr, "page_load: bad port, client count or seconds\n");
    return 2;
  }
  load_setting setting;
  memset(&setting.address, 0, sizeof setting.address);
  setting.address.sin_family = AF_INET;
  setting.address.sin_port = htons(static_cast<uint16_t>(port));
  setting.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // As wrk sent it: HTTP/1.1 that asks for the close.
  setting.request = std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                    argv[1] + "\r\nConnection: close\r\n\r\n";
  setting.want_body = atol(argv[5]);

  const clock_type::time_point start = clock_type::now();
  setting.until = start + std::chrono::duration_cast<clock_type::duration>(
                              std::chrono::duration<double>(seconds));
  std::vector<thread_count> counts(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  for (thread_count& c : counts)
    threads.emplace_back(run_client, std::cref(setting), &c);
  for (std::thread& t : threads) t.join();
  // The answers in flight at the end are waited for and counted.
  const long usec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - start)
          .count());

  thread_count all;
  for (const thread_count& c : counts) {
    all.answers += c.answers;
    all.connect_errors += c.connect_errors;
    all.bad += c.bad;
    if (all.first_bad == "-") all.first_bad = c.first_bad;
  }
  printf("TOTALS requests=%ld usec=%ld connect=%ld bad=%ld first_bad=%s\n",
         all.answers, usec, all.connect_errors, all.bad, all.first_bad.c_str());
  return 0;
}
