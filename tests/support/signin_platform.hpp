/*
 * Plays the sign-in server for a test: one handler returns the start reply with start_status, the
 * other takes poll replies from polls_ in order. Both keep the request bodies they receive, which
 * the test reads back as copies. Handlers run on the server's threads, so mutex_ guards these
 * bodies and the script.
 */
#pragma once
// The platform's device sign-in endpoints on a loopback server: the start reply is fixed, token
// polls are answered from a script of (status, body) replies whose last one repeats.
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/loopback_server.hpp"

namespace tolvek::testing {

class SignInPlatform {
 public:
  explicit SignInPlatform(std::string start_reply, std::deque<std::pair<int, std::string>> polls = {})
      : start_reply_(std::move(start_reply)), polls_(std::move(polls)) {}
  std::string url() const { return server_.url(); }
  int start_status = 200;
  std::string start_body() {
    std::lock_guard<std::mutex> guard(mutex_);
    return start_body_;
  }
  std::vector<std::string> poll_bodies() {
    std::lock_guard<std::mutex> guard(mutex_);
    return poll_bodies_;
  }

 private:
  std::string start_reply_;
  std::deque<std::pair<int, std::string>> polls_;
  std::string start_body_;
  std::vector<std::string> poll_bodies_;
  std::mutex mutex_;
  // Declared last, so the server starts after the members its handlers use exist and stops before
  // they are destroyed.
  LoopbackServer server_{[this](httplib::Server& server) {
    server.Post("/api/auth/device/code", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> guard(mutex_);
      start_body_ = req.body;
      res.status = start_status;
      res.set_content(start_reply_, "application/json");
    });
    server.Post("/api/auth/device/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> guard(mutex_);
      poll_bodies_.push_back(req.body);
      auto [status, body] = polls_.empty() ? std::pair<int, std::string>{500, "{}"} : polls_.front();
      // The last reply stays in place: a script of A, B answers A, B, B and so on, and an empty
      // one answers 500.
      if (polls_.size() > 1) polls_.pop_front();
      res.status = status;
      res.set_content(body, "application/json");
    });
  }};
};

}  // namespace tolvek::testing
