#pragma once
// An HTTP server on 127.0.0.1 at a free port, answering on its own thread from construction until
// stop() or destruction: the stand-in for the platform in tests.
#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace tolvek::testing {

class LoopbackServer {
 public:
  // `routes` registers the handlers; it runs before the server starts listening.
  explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Stops answering and waits for the server thread; what handlers recorded is then safe to read.
  void stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }
  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tolvek::testing
