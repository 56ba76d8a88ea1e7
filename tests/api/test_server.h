/*
 * Gives client tests a loopback HTTP server on a free port that answers GET, POST and DELETE on
 * any path with one configurable response and keeps a copy of the most recent request. The
 * constructor registers the handler, binds, starts listening on its own thread and waits until the
 * server is running. The destructor releases held answers before stopping, so a handler parked in
 * serve can return. All shared state sits behind one mutex, and holdAnswers and release use a
 * condition variable to park handlers until the test lets them go.
 */
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tarnwick::api::testing {

/// What the server saw of one request.
struct SeenRequest {
  std::string method;
  std::string target;  ///< as the client wrote it, escapes included
  std::string body;
  httplib::Headers headers;

  // Returns the literal "<absent>" for a missing header, so tests can tell absent from empty; a
  // repeated header yields only one of its values.
  [[nodiscard]] std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<absent>") : it->second;
  }
};

/// A loopback HTTP server that records the last request and gives one
/// canned answer to every path; it can hold answers back until released.
class TestServer {
 public:
  TestServer() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    const char* any = ".*";
    server_.Get(any, handle);
    server_.Post(any, handle);
    server_.Delete(any, handle);
    // Binds to a free port on loopback and records it, so url() is valid as soon as construction
    // ends.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Listening runs on the worker thread; the constructor then polls until the server reports
    // running, so requests sent right after construction find it listening.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~TestServer() {
    // Has to come before stop: a handler waiting for release would otherwise never return, and
    // join would block.
    release();
    server_.stop();
    thread_.join();
  }

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void answer(int status, std::string body, std::string contentType = "application/json") {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    contentType_ = std::move(contentType);
  }

  /// Answers only after release() (or the server's end).
  void holdAnswers() {
    std::lock_guard lock(mu_);
    held_ = true;
  }

  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    // Notifies after unlocking, so woken handlers can take the mutex at once.
    released_.notify_all();
  }

  [[nodiscard]] SeenRequest last() const {
    std::lock_guard lock(mu_);
    return last_;
  }

  [[nodiscard]] int requests() const {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  // Records and counts the request before waiting, so a test sees a held request arrive through
  // last() and requests() while its answer is still pending. The wait releases mu_, letting
  // answer() change the reply before release().
  void serve(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mu_);
    last_ = SeenRequest{req.method, req.target, req.body, req.headers};
    ++count_;
    released_.wait(lock, [this] { return !held_; });
    res.status = status_;
    // Status, body and type are read after the wait, so they reflect the latest answer() call made
    // before release.
    res.set_content(body_, contentType_.c_str());
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable released_;
  bool held_ = false;
  // Until answer() is called, every request gets 200 with an empty JSON object.
  int status_ = 200;
  std::string body_ = "{}";
  std::string contentType_ = "application/json";
  SeenRequest last_;
  int count_ = 0;
};

}  // namespace tarnwick::api::testing
