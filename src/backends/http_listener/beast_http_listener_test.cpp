#include "backends/http_listener/beast_http_listener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "support/http_client.h"

extern char** environ;

namespace quillfen::backends {
namespace {

TEST(RemoveDotSegmentsTest, ResolvesDotSegmentsWithoutClimbingAboveTheRoot) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"/", "/"},
                        {"/a/b/c", "/a/b/c"},
                        {"/a/./b", "/a/b"},
                        {"/a/../b", "/b"},
                        {"/../../etc/passwd", "/etc/passwd"},
                        {"/a/b/..", "/a/"},
                        {"/a/.", "/a/"},
                        {"//etc/passwd", "//etc/passwd"},
                        {"/%2e%2e/x", "/%2e%2e/x"},
                        {"/a/..\\..\\x", "/a/..\\..\\x"},
                        {"/a//../b", "/a/b"},
                        {"/..", "/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RemoveDotSegments(c.in), c.out);
  }
}

class BeastListenerTest : public testing::Test {
 protected:
  std::unique_ptr<HttpListener> Listen(HttpListenerLimits limits = {}) {
    return BeastHttpListenerFactory(limits).Listen(0);
  }
};

// A log for the listener's own reports, which a test can wait for.
class WaitableLog : public Log {
 public:
  void Write(LogLevel, std::string_view message) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(message);
    changed_.notify_all();
  }
  void WaitFor(std::string_view fragment) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return CountLocked(fragment) > 0; });
  }
  int Count(std::string_view fragment) {
    std::lock_guard lock(mutex_);
    return CountLocked(fragment);
  }

 private:
  int CountLocked(std::string_view fragment) const {
    int n = 0;
    for (const auto& line : lines_) n += line.find(fragment) != std::string::npos ? 1 : 0;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Answers every request with `body` on its own thread, as the game server would.
class Answerer {
 public:
  explicit Answerer(HttpListener& listener, std::string body = "ok")
      : thread_([&listener, body = std::move(body)](std::stop_token stop) {
          while (auto context = listener.GetContext(stop)) {
            try {
              context->response->SetContentLength(static_cast<std::int64_t>(body.size()));
              context->response->Write(std::span<const char>(body.data(), body.size()));
              context->response->Close();
            } catch (const std::exception&) {
              context->response->Abort();
            }
          }
        }) {}

 private:
  std::jthread thread_;
};

std::string Answer(testing_http::RawConnection& client, int port, const std::string& target) {
  client.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\n\r\n");
  return client.ReadReply().body;
}

// A request sent in pieces, `pause` apart, on a connection of its own; the answer as read to its
// end. The answer may have come and the connection gone before the last pieces.
std::string SendInPieces(int port, const std::vector<std::string>& pieces,
                         std::chrono::milliseconds pause) {
  testing_http::RawConnection client(port);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(pause);
    ::send(client.fd(), pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
  }
  return client.ReadToEnd();
}

// The inode numbers of the loopback TCP sockets whose local port is `port`: the listener's own.
// Read from the kernel's socket table rather than by probing descriptors, which the listener's
// threads may be closing meanwhile.
std::set<ino_t> ServerSockets(int port) {
  std::set<ino_t> inodes;
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    ino_t inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const auto colon = local.find(':');
    if (!fields || colon == std::string::npos) continue;
    // Sockets in TIME_WAIT belong to no descriptor and show inode 0.
    if (inode != 0 && std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
  }
  return inodes;
}

// What a child process started now holds open, as "socket:[inode]" lines and the like.
std::string DescriptorsOfAChild() {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const char* argv[] = {"/bin/sh", "-c", "for f in /proc/self/fd/*; do readlink $f; done", nullptr};
  pid_t child = 0;
  EXPECT_EQ(::posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

TEST_F(BeastListenerTest, AChildProcessInheritsNeitherTheListeningNorAnAcceptedSocket) {
  auto listener = Listen();
  Answerer answerer(*listener);
  testing_http::RawConnection client(listener->Port());
  ASSERT_EQ(Answer(client, listener->Port(), "/"), "ok");  // the connection is accepted
  const auto sockets = ServerSockets(listener->Port());
  ASSERT_EQ(sockets.size(), 2u);
  const std::string held = DescriptorsOfAChild();
  for (const ino_t inode : sockets) {
    EXPECT_EQ(held.find("socket:[" + std::to_string(inode) + "]"), std::string::npos) << held;
  }
}

TEST_F(BeastListenerTest, TheListeningAndTheAcceptedSocketUseACongestionControlThatDoesNotPace) {
  auto listener = Listen();
  Answerer answerer(*listener);
  testing_http::RawConnection client(listener->Port());
  ASSERT_EQ(Answer(client, listener->Port(), "/"), "ok");  // the connection is accepted
  const auto sockets = ServerSockets(listener->Port());
  ASSERT_EQ(sockets.size(), 2u);
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (ec || !target.starts_with("socket:[")) continue;
    const auto inode = static_cast<ino_t>(std::stoull(target.substr(8)));
    if (!sockets.contains(inode)) continue;
    char name[16] = {};
    socklen_t length = sizeof name;
    const int fd = std::stoi(entry.path().filename().string());
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, &length), 0);
    EXPECT_STREQ(name, "reno") << target;
    ++checked;
  }
  EXPECT_EQ(checked, 2);
}

TEST_F(BeastListenerTest, TheAuthorityOfAnAbsoluteFormTargetIsTheHostThatCounts) {
  auto listener = Listen();
  struct Case {
    const char* target;
    const char* host;  // the request's Host header
    const char* seenHost;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"/a?b=1", "127.0.0.1:1", "127.0.0.1:1", "/a", "?b=1"},
      {"http://evil.example/gamecompleted", "127.0.0.1:1", "evil.example", "/gamecompleted", ""},
      {"HTTP://127.0.0.1:1/x/../y", "evil.example", "127.0.0.1:1", "/y", ""},
      {"http://127.0.0.1:1?x=/evil", "evil.example", "127.0.0.1:1", "/", "?x=/evil"},
      {"http://evil.example?/127.0.0.1:1/logout", "127.0.0.1:1", "evil.example", "/",
       "?/127.0.0.1:1/logout"},
      {"http://127.0.0.1:1#frag", "x", "127.0.0.1:1", "/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    testing_http::RawConnection client(listener->Port());
    client.Send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n");
    auto context = listener->GetContext({});
    ASSERT_TRUE(context);
    int hosts = 0;
    for (const auto& [name, value] : context->request.headers)
      hosts += name == "Host" || name == "host";
    EXPECT_EQ(hosts, 1);
    EXPECT_EQ(context->request.Header("Host"), c.seenHost);
    EXPECT_EQ(context->request.path, c.path);
    EXPECT_EQ(context->request.query, c.query);
    context->response->Close();
  }
  // The serving thread runs the connections while it waits for a request.
  Answerer answerer(*listener);
  for (const char* target : {"http://user@127.0.0.1:1/logout", "http:///logout", "http://"}) {
    SCOPED_TRACE(target);
    testing_http::RawConnection client(listener->Port());
    client.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n");
    EXPECT_TRUE(client.ReadToEnd().starts_with("HTTP/1.1 400 Bad Request\r\n"));
  }
}

TEST_F(BeastListenerTest, AnAnswerHeldPastTheRequestBoundStillGoesOutAndTheConnectionLives) {
  HttpListenerLimits limits;
  limits.requestTimeout = std::chrono::milliseconds(1);
  auto listener = Listen(limits);
  testing_http::RawConnection client(listener->Port());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    client.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    auto context = listener->GetContext({});
    ASSERT_TRUE(context);
    // Outlasts the request bound many times over while the serving thread owns the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    context->response->SetContentLength(5);
    context->response->Write(std::span<const char>("fine!", 5));
    context->response->Close();
    const auto reply = client.ReadReply();
    EXPECT_FALSE(reply.failed);
    EXPECT_EQ(reply.body, "fine!");
  }
}

TEST_F(BeastListenerTest, AFailureBeforeAnyByteLeftCanStillBecomeA500) {
  auto listener = Listen();
  testing_http::RawConnection client(listener->Port());
  client.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  auto context = listener->GetContext({});
  ASSERT_TRUE(context);
  auto& response = *context->response;
  response.SetContentLength(10);
  response.Write(std::span<const char>("half ", 5));
  EXPECT_FALSE(response.HeadSent());
  response.SetStatusCode(500);
  response.SetReasonPhrase("Could not read");
  response.SetContentLength(0);
  response.Close();
  const auto reply = client.ReadReply();
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.reason, "Could not read");
  EXPECT_EQ(reply.body, "");
  client.Send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");  // the connection carries on
  auto next = listener->GetContext({});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->request.path, "/next");
  next->response->Close();
}

// Writes a long answer to a client that reads `piece` bytes every `pause`, until a write fails.
// Returns how much of the answer the serving side got rid of.
std::uint64_t ServeToASlowReader(HttpListener& listener, std::size_t piece,
                                 std::chrono::milliseconds pause) {
  constexpr std::uint64_t kLength = 256ull * 1024 * 1024;
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::thread reader([&, port = listener.Port()] {
    testing_http::RawConnection client(port);
    const int small = 32 * 1024;
    ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    client.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    std::vector<char> buffer(piece);
    for (;;) {
      if (::recv(client.fd(), buffer.data(), buffer.size(), MSG_WAITALL) <= 0) break;
      std::unique_lock lock(mutex);
      if (wake.wait_for(lock, pause, [&] { return done; })) break;
    }
  });
  auto context = listener.GetContext({});
  EXPECT_TRUE(context);
  std::uint64_t written = 0;
  const std::vector<char> chunk(16 * 1024, 'x');
  try {
    context->response->SetContentLength(static_cast<std::int64_t>(kLength));
    while (written < kLength) {
      context->response->Write(chunk);
      written += chunk.size();
    }
    context->response->Close();
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()), "The client stopped reading the answer.");
    context->response->Abort();
  }
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  wake.notify_all();
  reader.join();
  return written;
}

TEST_F(BeastListenerTest, AnAnswerThatStallsOrCrawlsLosesItsConnection) {
  HttpListenerLimits limits;
  limits.writeTimeout = std::chrono::milliseconds(200);
  limits.minimumWriteRate = 8 * 1024 * 1024;
  auto listener = Listen(limits);
  struct Case {
    const char* name;
    std::size_t piece;
    std::chrono::milliseconds pause;
  };
  // Each read comes well within the stall bound; only the rate floor catches the crawler.
  const Case cases[] = {{"stalls", 1, std::chrono::hours(1)},
                        {"crawls", 64 * 1024, std::chrono::milliseconds(20)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(ServeToASlowReader(*listener, c.piece, c.pause), 256ull * 1024 * 1024);
  }
}

// A reader that stops altogether holds every request behind its answer for the stall bound,
// counted from the last byte it took, and no longer: writes into what little room the socket
// finds later are not progress.
TEST_F(BeastListenerTest, AStalledReaderHoldsTheNextRequestForOneStallBoundAtMost) {
  using std::chrono::steady_clock;
  HttpListenerLimits limits;
  limits.writeTimeout = std::chrono::milliseconds(1500);
  limits.minimumWriteRate = 0;  // the stall bound alone
  auto listener = Listen(limits);
  std::mutex mutex;
  std::vector<std::string> events;
  auto note = [&](std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  };
  std::jthread server([&](std::stop_token stop) {
    const std::vector<char> chunk(16 * 1024, 'x');
    while (auto context = listener->GetContext(stop)) {
      auto& response = *context->response;
      try {
        if (context->request.path == "/big") {
          response.SetContentLength(std::int64_t{1} << 30);
          for (;;) response.Write(chunk);
        }
        // Before the answer leaves, which the client may see before a later note.
        note("answering " + context->request.path);
        response.SetContentLength(2);
        response.Write(std::span<const char>("ok", 2));
        response.Close();
      } catch (const std::runtime_error& e) {
        note(e.what());
        response.Abort();
      }
    }
  });
  testing_http::RawConnection stalled(listener->Port());
  const int small = 32 * 1024;
  ::setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const auto start = steady_clock::now();
  stalled.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");  // and never reads
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  testing_http::RawConnection next(listener->Port());
  EXPECT_EQ(Answer(next, listener->Port(), "/next"), "ok");
  const auto held = steady_clock::now() - start;
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(events, (std::vector<std::string>{"The client stopped reading the answer.",
                                                "answering /next"}));
  }
  // One bound and a wide margin for a busy machine; a second bound would pass the mark.
  EXPECT_LT(held, limits.writeTimeout * 5 / 3);
  EXPECT_GE(held, limits.writeTimeout * 9 / 10);
}

// At the cap the connection that has waited longest for its request to complete makes room,
// whether it sent part of one or nothing at all: a newcomer always gets in.
TEST_F(BeastListenerTest, AtTheCapTheConnectionWaitingLongestForItsRequestMakesRoom) {
  HttpListenerLimits limits;
  limits.connections = 3;
  // Far longer than the test takes; a holder is never let go for its time.
  limits.firstRequestTimeout = std::chrono::seconds(3);
  limits.requestTimeout = std::chrono::seconds(3);
  auto listener = Listen(limits);
  Answerer answerer(*listener);
  const int port = listener->Port();
  auto open = [port](const std::string& sent) {
    auto connection = std::make_unique<testing_http::RawConnection>(port);
    if (!sent.empty()) connection->Send(sent);
    return connection;
  };
  std::deque<std::unique_ptr<testing_http::RawConnection>> holders;
  holders.push_back(open("G"));
  // The first holder's byte is in before the others arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  holders.push_back(open(""));
  holders.push_back(open("GET / HTTP/1.1\r\nHo"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    testing_http::RawConnection real(port);
    EXPECT_EQ(Answer(real, port, "/"), "ok");
    // The oldest holder went to make room; a new one takes its place, as an attacker would.
    EXPECT_EQ(holders.front()->ReadToEnd(), "");
    holders.pop_front();
    holders.push_back(open("G"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(BeastListenerTest, AtTheCapTheLongestIdleConnectionMakesRoom) {
  HttpListenerLimits limits;
  limits.connections = 3;
  auto listener = Listen(limits);
  Answerer answerer(*listener);
  const int port = listener->Port();
  std::vector<std::unique_ptr<testing_http::RawConnection>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<testing_http::RawConnection>(port));
    ASSERT_EQ(Answer(*clients.back(), port, "/"), "ok");
  }
  // The second connection asks again, so the first is now the one idle longest.
  ASSERT_EQ(Answer(*clients[1], port, "/"), "ok");
  testing_http::RawConnection newcomer(port);
  EXPECT_EQ(Answer(newcomer, port, "/"), "ok");
  EXPECT_EQ(clients[0]->ReadToEnd(), "");  // closed to make room
  EXPECT_EQ(Answer(*clients[1], port, "/"), "ok");
  EXPECT_EQ(Answer(*clients[2], port, "/"), "ok");
}

TEST_F(BeastListenerTest, ANewConnectionWithoutARequestByteIsClosed) {
  HttpListenerLimits limits;
  limits.firstRequestTimeout = std::chrono::milliseconds(50);
  limits.idleTimeout = std::chrono::hours(1);
  auto listener = Listen(limits);
  Answerer answerer(*listener);
  testing_http::RawConnection silent(listener->Port());
  EXPECT_EQ(silent.ReadToEnd(), "");
  testing_http::RawConnection talker(listener->Port());
  EXPECT_EQ(Answer(talker, listener->Port(), "/"), "ok");
}

TEST_F(BeastListenerTest, RunningOutOfDescriptorsIsLoggedOnceAndOpenConnectionsAreServed) {
  WaitableLog log;
  auto listener = BeastHttpListenerFactory(log).Listen(0);
  Answerer answerer(*listener);
  const int port = listener->Port();
  testing_http::RawConnection open(port);
  ASSERT_EQ(Answer(open, port, "/"), "ok");

  // The sanitizers' type check of a virtual call needs a descriptor the first time it meets a
  // type, so the calls that follow are made once while there are descriptors.
  ASSERT_EQ(log.Count("Could not accept a connection"), 0);
  static_cast<Log&>(log).Info("descriptors run out from here");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int late = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // before they run out
  ASSERT_GE(late, 0);
  // UndefinedBehaviorSanitizer's first check of a call's dynamic type opens a pipe, which fails
  // once descriptors run out: make the kinds of call that follow (the test's on its log, the
  // listener's through Log&) once while descriptors are still free.
  ASSERT_EQ(log.Count("Could not accept a connection"), 0);
  static_cast<Log&>(log).Info("descriptors run out now");
  rlimit tight = saved;
  tight.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(late, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  log.WaitFor("Could not accept a connection (Too many open files)");
  EXPECT_EQ(Answer(open, port, "/"), "ok");  // the open connection is still served

  for (int fd : filler) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(late, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[1024];
  for (ssize_t n; (n = ::recv(late, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(late);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nok")) << answer;
  log.WaitFor("Accepting connections again");
  EXPECT_EQ(log.Count("Could not accept a connection"), 1);
}

TEST_F(BeastListenerTest, AnswersMalformedRequestsWith400AndCloses) {
  HttpListenerLimits limits;
  limits.headerBytes = 1024;
  limits.requestLineBytes = 256;
  auto listener = Listen(limits);
  Answerer answerer(*listener);
  struct Case {
    const char* name;
    std::string request;
    const char* statusLine;
  };
  const Case cases[] = {
      {"garbage", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"bad version", "GET / HTTP/9\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"no slash", "GET index.html HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"long target", "GET /" + std::string(300, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 414 URI Too Long\r\n"},
      {"long header", "GET / HTTP/1.1\r\nX: " + std::string(2000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"two hosts, ours first",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nHost: evil.example\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"two hosts, ours last",
       "GET / HTTP/1.1\r\nHost: evil.example\r\nhost: 127.0.0.1:1\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"two hosts, absolute form",
       "GET http://127.0.0.1:1/ HTTP/1.1\r\nHost: 127.0.0.1:1\r\nHost: 127.0.0.1:1\r\nConnection: "
       "close\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_http::RawConnection client(listener->Port());
    client.Send(c.request);
    EXPECT_TRUE(client.ReadToEnd().starts_with(c.statusLine));
  }
}

TEST_F(BeastListenerTest, ClosesAPartialRequestAfterTheRequestTimeout) {
  HttpListenerLimits limits;
  limits.requestTimeout = std::chrono::milliseconds(50);
  auto listener = Listen(limits);
  Answerer answerer(*listener);
  testing_http::RawConnection client(listener->Port());
  client.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_TRUE(client.ReadToEnd().starts_with("HTTP/1.1 408 Request Timeout\r\n"));
}

TEST_F(BeastListenerTest, HandsOverMethodPathQueryAndHeaders) {
  auto listener = Listen();
  std::string answer;
  std::thread clientThread([&, port = listener->Port()] {
    testing_http::RawConnection client(port);
    client.Send(
        "POST /a/./b/../c%20d?x=%41&y=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Test: yes\r\n"
        "Content-Length: 0\r\nConnection: close\r\n\r\n");
    answer = client.ReadToEnd();
  });
  auto context = listener->GetContext({});
  ASSERT_TRUE(context);
  EXPECT_EQ(context->request.method, "POST");
  EXPECT_EQ(context->request.path, "/a/c%20d");
  EXPECT_EQ(context->request.query, "?x=%41&y=2");
  EXPECT_EQ(context->request.Header("x-test"), "yes");
  context->response->SetContentType("text/plain");
  context->response->SetContentLength(2);
  context->response->Write(std::span<const char>("ok", 2));
  context->response->Close();
  clientThread.join();
  EXPECT_EQ(answer,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: "
            "close\r\n\r\nok");
}

// A header whole in what was read is parsed at once, one in pieces waits for the rest: either
// way each request of a connection is handed over whole and in its order, the second one too
// when it came in the same read as the first.
TEST_F(BeastListenerTest, TakesEachRequestWholeWhateverPiecesItArrivesIn) {
  const std::string a = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string b = "GET /b HTTP/1.1\r\nHost: x\r\nX-Test: yes\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"one piece each", {a, b}},
      {"both in one piece", {a + b}},
      {"the first cut in its header", {a.substr(0, 9), a.substr(9) + b}},
      {"cut before the last line end", {a.substr(0, a.size() - 1), a.substr(a.size() - 1) + b}},
      {"the second cut after the first", {a + b.substr(0, 20), b.substr(20)}},
      {"a byte at a time", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pieces = c.pieces;
    if (pieces.empty())
      for (char ch : a + b) pieces.emplace_back(1, ch);
    auto listener = Listen();
    std::vector<std::string> answers;
    std::thread clientThread([&, port = listener->Port()] {
      testing_http::RawConnection client(port);
      for (const auto& piece : pieces) {
        client.Send(piece);
        // Long enough for the listener to read each piece by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(pieces.size() > 8 ? 1 : 20));
      }
      for (int i = 0; i < 2; ++i) answers.push_back(client.ReadReply().body);
    });
    for (const std::string_view path : {"/a", "/b"}) {
      auto context = listener->GetContext({});
      if (!context) {
        ADD_FAILURE() << "no request " << path;
        break;
      }
      EXPECT_EQ(context->request.path, path);
      EXPECT_EQ(context->request.Header("x-test").value_or("none"), path == "/b" ? "yes" : "none");
      context->response->SetContentLength(2);
      context->response->Write(std::span<const char>(path.data(), path.size()));
      context->response->Close();
    }
    listener.reset();  // a client still waiting for an answer sees the connection end
    clientThread.join();
    EXPECT_EQ(answers, (std::vector<std::string>{"/a", "/b"}));
  }
}

// Nothing here takes a request body, so none is parsed: a request that announces one is
// refused on its head and its connection closed. The chunked body that arrives in three
// pieces once stopped a build with assertions in the body parser.
TEST_F(BeastListenerTest, RefusesARequestWithABodyOnItsHead) {
  auto listener = Listen();
  std::atomic<int> handedOn{0};
  std::jthread server([&](std::stop_token stop) {
    while (auto context = listener->GetContext(stop)) {
      ++handedOn;
      context->response->Close();
    }
  });
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // sent 0.3 s apart
    const char* statusLine;
  };
  const std::string head = "POST /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  const Case cases[] = {
      {"chunked in pieces",
       {head + "Transfer-Encoding: chunked\r\n\r\n0\r\n", "\r", "\n"},
       "HTTP/1.1 411 Length Required\r\n"},
      {"chunked whole",
       {head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
       "HTTP/1.1 411 Length Required\r\n"},
      {"other coding",
       {head + "Transfer-Encoding: gzip\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"},
       "HTTP/1.1 400 Bad Request\r\n"},
      {"length", {head + "Content-Length: 5\r\n\r\nhello"}, "HTTP/1.1 413 Payload Too Large\r\n"},
      {"continue",
       {head + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n"},
       "HTTP/1.1 413 Payload Too Large\r\n"},
      {"large", {head + "Content-Length: 100000000\r\n\r\n"}, "HTTP/1.1 413 Payload Too Large\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer =
        SendInPieces(listener->Port(), c.pieces, std::chrono::milliseconds(300));
    EXPECT_TRUE(answer.starts_with(c.statusLine)) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  }
  EXPECT_EQ(handedOn, 0);
  testing_http::RawConnection empty(listener->Port());
  empty.Send(head + "Content-Length: 0\r\n\r\n");
  EXPECT_TRUE(empty.ReadToEnd().starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(handedOn, 1);
}

// Where bodies are taken, a body of a length or chunked comes with its request, up to the
// bound and within the request deadline; anything else is refused as where none are taken.
TEST_F(BeastListenerTest, TakesARequestBodyUpToItsBound) {
  HttpListenerLimits limits;
  limits.bodyBytes = 8;
  limits.requestTimeout = std::chrono::milliseconds(300);
  auto listener = Listen(limits);
  std::jthread server([&](std::stop_token stop) {
    while (auto context = listener->GetContext(stop)) {
      const std::string echo = context->request.method + " " + context->request.body;
      context->response->Write(std::span<const char>(echo.data(), echo.size()));
      context->response->Close();
    }
  });
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // sent 50 ms apart
    const char* statusLine;
    const char* body;  // what the answer ends with
  };
  const std::string head = "POST /form HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  const Case cases[] = {
      {"length", {head + "Content-Length: 5\r\n\r\nhello"}, "HTTP/1.1 200 OK\r\n", "POST hello"},
      {"length at the bound, in pieces",
       {head + "Content-Length: 8\r\n\r\nabc", "defgh"},
       "HTTP/1.1 200 OK\r\n",
       "POST abcdefgh"},
      {"chunked in pieces",
       {head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "2\r\nde\r\n0\r\n", "\r\n"},
       "HTTP/1.1 200 OK\r\n",
       "POST abcde"},
      {"none", {head + "\r\n"}, "HTTP/1.1 200 OK\r\n", "POST "},
      {"length over the bound", {head + "Content-Length: 9\r\n\r\n"}, "HTTP/1.1 413", ""},
      {"chunked over the bound",
       {head + "Transfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n5\r\nfghij\r\n0\r\n\r\n"},
       "HTTP/1.1 413",
       ""},
      {"other coding",
       {head + "Transfer-Encoding: gzip\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"},
       "HTTP/1.1 400 Bad Request\r\n",
       ""},
      {"cut short", {head + "Content-Length: 6\r\n\r\nabc"}, "HTTP/1.1 408", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer =
        SendInPieces(listener->Port(), c.pieces, std::chrono::milliseconds(50));
    EXPECT_TRUE(answer.starts_with(c.statusLine)) << answer;
    EXPECT_TRUE(answer.ends_with(std::string("\r\n\r\n") + c.body)) << answer;
  }
}

TEST_F(BeastListenerTest, ItsOwnRefusalsCarryTheBodyTheirWordingGives) {
  HttpListenerLimits limits;
  limits.bodyBytes = 4;
  auto listener = BeastHttpListenerFactory(limits, [](int status, std::string_view reason) {
                    return HttpListenerRefusal{"text/plain",
                                               {{"Cache-Control", "no-store"}},
                                               std::to_string(status) + " " + std::string(reason)};
                  }).Listen(0);
  Answerer answerer(*listener);
  struct Case {
    const char* name;
    std::string request;
    const char* body;
  };
  const Case cases[] = {
      {"malformed", "HELLO\r\n\r\n", "400 Bad Request"},
      {"too large", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
       "413 Payload Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_http::RawConnection client(listener->Port());
    client.Send(c.request);
    auto reply = client.ReadReply();
    EXPECT_EQ(reply.headers["content-type"], "text/plain");
    EXPECT_EQ(reply.headers["cache-control"], "no-store");
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.headers["connection"], "close");
  }
}

// Answers made on threads of their own, as the stand-ins make them: a held answer holds up no
// other connection, and once it is over its connection carries the next request without any
// other traffic to wake the serving thread.
TEST_F(BeastListenerTest, AnAnswerMadeOnAnotherThreadHoldsUpNothingAndCarriesItsConnectionOn) {
  auto listener = Listen();
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::vector<std::jthread> answers;
  std::jthread server([&](std::stop_token stop) {
    while (auto context = listener->GetContext(stop)) {
      answers.emplace_back([&, context = std::move(*context)]() mutable {
        if (context.request.path == "/held") {
          std::unique_lock lock(mutex);
          released.wait(lock, [&] { return release; });
        }
        const std::string& path = context.request.path;
        context.response->Write(std::span<const char>(path.data(), path.size()));
        context.response->Close();
      });
    }
  });
  const int port = listener->Port();
  testing_http::RawConnection held(port);
  // A reply that never comes fails the read rather than hang the test.
  const timeval bound{10, 0};
  ::setsockopt(held.fd(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  held.Send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
  testing_http::RawConnection other(port);
  EXPECT_EQ(Answer(other, port, "/other"), "/other");
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  EXPECT_EQ(held.ReadReply().body, "/held");
  EXPECT_EQ(Answer(held, port, "/next"), "/next");
  listener->Stop();
  server.join();
}

TEST_F(BeastListenerTest, BetweenRequestsTheServingThreadSleepsRatherThanLooksOn) {
  // After an answer the serving thread looks a moment for the next request before it sleeps;
  // with none coming it must be asleep, not using its processor.
  auto listener = Listen();
  std::promise<clockid_t> servingClock;
  std::jthread server([&](std::stop_token stop) {
    clockid_t clock{};
    ::pthread_getcpuclockid(::pthread_self(), &clock);
    servingClock.set_value(clock);
    while (auto context = listener->GetContext(stop)) {
      const std::string& path = context->request.path;
      context->response->Write(std::span<const char>(path.data(), path.size()));
      context->response->Close();
    }
  });
  const clockid_t clock = servingClock.get_future().get();
  const auto busy = [clock] {
    timespec used{};
    ::clock_gettime(clock, &used);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
  };
  const int port = listener->Port();
  testing_http::RawConnection client(port);
  EXPECT_EQ(Answer(client, port, "/first"), "/first");
  const auto before = busy();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(busy() - before, std::chrono::milliseconds(100));
  EXPECT_EQ(Answer(client, port, "/again"), "/again");
  listener->Stop();
}

TEST_F(BeastListenerTest, GetContextReturnsNothingOnceStopIsRequested) {
  auto listener = Listen();
  std::stop_source stop;
  std::thread waiter([&] { EXPECT_FALSE(listener->GetContext(stop.get_token())); });
  stop.request_stop();
  waiter.join();
  listener->Stop();
  EXPECT_FALSE(listener->GetContext({}));
}

TEST_F(BeastListenerTest, RefusesAPortInUse) {
  auto listener = Listen();
  EXPECT_THROW(BeastHttpListenerFactory().Listen(listener->Port()), IoError);
}

}  // namespace
}  // namespace quillfen::backends
