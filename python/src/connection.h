// Connection: one connection of the library (OpenMerovanConnection) to a device, with the
// address rules of the merovan command.
//
// Threads: blocking calls release the GIL. Sends may run beside a receive; receives, downloads
// and resets of one connection take turns (the library allows one at a time). close() may come
// from any thread: it marks the connection closing, a waiting receive notices within one wait
// slice, and the record is released once nothing uses it any more.
//
// Waits run in slices of kWaitSlice so that the thread can take Python's signals between them:
// Ctrl-C ends a receive within a slice, with KeyboardInterrupt. The package starts no threads.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "frame.h"
#include "merovan/interface_record.h"

namespace merovan::python {

inline constexpr std::chrono::milliseconds kWaitSlice{100};

class Connection {
 public:
  Connection(const std::string& address, const std::optional<std::string>& transport,
             std::optional<unsigned> port, std::optional<double> timeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void close();
  bool closed() const { return closing_.load(); }
  void send(const Frame& frame);
  // A frame, or nothing when none came within the time-out (seconds; nullopt: no limit).
  std::optional<Frame> receive(std::optional<double> timeout);
  void reset();

  // Holds the connection for one operation that waits on its receive path (a receive, a
  // download, a reset): the record stays alive and no other such operation runs meanwhile.
  // Taken with the GIL released; ConnectionClosed when the connection is closed.
  class Turn {
   public:
    explicit Turn(Connection& c);
    tagMVINTF* record() const { return c_.conn_; }

   private:
    Connection& c_;
    std::shared_lock<std::shared_mutex> life_;
    std::unique_lock<std::mutex> turn_;
  };
  // Holds the record alive for a call that does not wait for frames (a send).
  class Use {
   public:
    explicit Use(Connection& c);
    tagMVINTF* record() const { return c_.conn_; }

   private:
    Connection& c_;
    std::shared_lock<std::shared_mutex> life_;
  };

  const std::string& address() const { return address_; }
  // "tcp://HOST:PORT", "udp://HOST:PORT" or the serial line, for messages.
  std::string target() const;
  const std::string& transport() const { return transport_; }
  unsigned port() const { return port_; }
  std::optional<double> timeout() const { return timeout_; }
  void set_timeout(std::optional<double> timeout);
  unsigned send_counter();

 private:
  void release_record();

  tagMVINTF* conn_ = nullptr;
  std::string address_;    // as given
  std::string host_;       // the address the library got
  std::string transport_;  // "tcp", "udp" or "serial"
  unsigned port_ = 0;      // network port (2729 unless TCP elsewhere); 0 for a serial line
  std::optional<double> timeout_;
  std::shared_mutex life_;  // shared: an operation on the record; exclusive: the close
  std::mutex turn_;         // one receive, download or reset at a time
  std::atomic<bool> closing_{false};
};

// Seconds as a wait in milliseconds for a library call (nullopt: no limit); ValueError for a
// negative or NaN time.
std::optional<std::chrono::milliseconds> wait_of(std::optional<double> seconds);

void register_connection(pybind11::module_& m, pybind11::class_<Connection>& cls);

}  // namespace merovan::python
