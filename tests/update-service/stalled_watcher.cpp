/*
 * Drives one Steps call by hand with nghttp2 over a nonblocking loopback TCP socket, so the test
 * controls flow control that a gRPC client would manage on its own. The constructor connects and
 * creates a session with automatic window updates off. It then queues SETTINGS with a zero initial
 * stream window and a POST carrying one empty request message, and starts the loop thread. After
 * that, only `run` drives the session. nghttp2 calls into StalledWatcherCallbacks, which record
 * header arrival, trailers and DATA byte counts in the watcher's atomics and its mutex-guarded
 * fields, which tests poll.
 */
#include "stalled_watcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vantrel::test {

// Static callbacks with nghttp2's C signatures. `user` is the StalledWatcher passed as user data
// when the session was created; friendship gives them its private fields.
struct StalledWatcherCallbacks {
  static ssize_t send(nghttp2_session*, const uint8_t* data, size_t length, int, void* user) {
    auto* self = static_cast<StalledWatcher*>(user);
    // MSG_NOSIGNAL makes a closed peer produce an error return instead of SIGPIPE, which would end
    // the test process.
    const ssize_t n = ::send(self->fd_, data, length, MSG_NOSIGNAL);
    // EAGAIN becomes WOULDBLOCK, so nghttp2 retries on a later loop pass instead of failing the
    // session.
    if (n < 0) return errno == EAGAIN ? NGHTTP2_ERR_WOULDBLOCK : NGHTTP2_ERR_CALLBACK_FAILURE;
    return n;
  }

  static ssize_t recv(nghttp2_session*, uint8_t* buffer, size_t length, int, void* user) {
    auto* self = static_cast<StalledWatcher*>(user);
    const ssize_t n = ::recv(self->fd_, buffer, length, 0);
    if (n < 0) return errno == EAGAIN ? NGHTTP2_ERR_WOULDBLOCK : NGHTTP2_ERR_CALLBACK_FAILURE;
    // A zero-byte read means the server closed the connection. EOF makes `nghttp2_session_recv`
    // fail, and `run` records that as the error.
    if (n == 0) return NGHTTP2_ERR_EOF;
    return n;
  }

  static int header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                    size_t nameLength, const uint8_t* value, size_t valueLength, uint8_t,
                    void* user) {
    auto* self = static_cast<StalledWatcher*>(user);
    // Both the response headers and the trailers arrive as HEADERS frames; `frame` tells them
    // apart by END_STREAM.
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    const std::string key(reinterpret_cast<const char*>(name), nameLength);
    const std::string text(reinterpret_cast<const char*>(value), valueLength);
    std::lock_guard lock(self->mutex_);
    // Trailer fields are gathered into `trailers_` and published only once the frame ends the
    // stream.
    if (key == "grpc-status") self->trailers_.code = std::stoi(text);
    if (key == "grpc-message") self->trailers_.message = text;
    return 0;
  }

  static int frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<StalledWatcher*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    // The first HEADERS frame is the server's response, which shows the watcher has been
    // registered.
    self->headers_ = true;
    // END_STREAM marks the trailers, so the gathered code and message become the call's status.
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
      std::lock_guard lock(self->mutex_);
      self->status_ = self->trailers_;
    }
    return 0;
  }

  static int data(nghttp2_session*, uint8_t, int32_t, const uint8_t*, size_t length, void* user) {
    // Counts DATA payload bytes. With the stream window at zero, the server cannot send any.
    static_cast<StalledWatcher*>(user)->dataBytes_ += length;
    return 0;
  }

  static ssize_t body(nghttp2_session*, int32_t, uint8_t* buffer, size_t length, uint32_t* flags,
                      nghttp2_data_source*, void* user) {
    auto* self = static_cast<StalledWatcher*>(user);
    // The request body is handed out in pieces of at most `length` bytes, resuming at
    // `requestSent_`. Once all of `grpcFrame_` has gone, the EOF flag closes the request side.
    const std::size_t n = std::min(length, self->grpcFrame_.size() - self->requestSent_);
    std::copy_n(self->grpcFrame_.data() + self->requestSent_, n, buffer);
    self->requestSent_ += n;
    if (self->requestSent_ == self->grpcFrame_.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
};

namespace {

// The texts must outlive the request's submission.
nghttp2_nv header(std::string_view name, std::string_view value) {
  // `nghttp2_nv` takes mutable pointers, hence the casts. Lengths are passed explicitly, so the
  // views need no terminating null.
  return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

// Five zero bytes form a gRPC message prefix (a flag byte and a four-byte length) for a message of
// length 0.
StalledWatcher::StalledWatcher(int port) : grpcFrame_(5, '\0') {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot connect to the test server");
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);

  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_send_callback(callbacks, &StalledWatcherCallbacks::send);
  nghttp2_session_callbacks_set_recv_callback(callbacks, &StalledWatcherCallbacks::recv);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &StalledWatcherCallbacks::header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &StalledWatcherCallbacks::frame);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks,
                                                            &StalledWatcherCallbacks::data);
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  // The window is never reopened: nothing that arrives counts as read.
  nghttp2_option_set_no_auto_window_update(option, 1);
  // `this` becomes the user data that every callback receives.
  nghttp2_session_client_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);

  // A zero initial window without automatic updates lets the server send HEADERS, which are not
  // flow-controlled, but no DATA on this stream. Push is disabled as well.
  const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0},
                                             {NGHTTP2_SETTINGS_ENABLE_PUSH, 0}};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 2);
  // `authority` must stay alive through `nghttp2_submit_request` below, as `header` requires.
  const std::string authority = "127.0.0.1:" + std::to_string(port);
  const std::vector<nghttp2_nv> headers = {
      header(":method", "POST"),
      header(":scheme", "http"),
      header(":authority", authority),
      header(":path", "/service.UpdateService/Steps"),
      header("content-type", "application/grpc"),
      header("te", "trailers"),
  };
  nghttp2_data_provider provider{};
  provider.read_callback = &StalledWatcherCallbacks::body;
  if (nghttp2_submit_request(session_, nullptr, headers.data(), headers.size(), &provider, this) <
      0)
    throw std::runtime_error("cannot submit the Steps request");
  // The loop thread starts last, so it never sees a half-built session.
  loop_ = std::thread([this] { run(); });
}

StalledWatcher::~StalledWatcher() {
  // `run` checks `stop_` at least every 20 ms (the poll timeout), which bounds how long the join
  // waits.
  stop_ = true;
  loop_.join();
  nghttp2_session_del(session_);
  ::close(fd_);
}

void StalledWatcher::run() {
  while (!stop_) {
    // Flushes whatever the session has queued: SETTINGS, the request headers and body, and
    // acknowledgements.
    if (nghttp2_session_send(session_) != 0) break;
    pollfd poller{fd_, POLLIN, 0};
    // POLLOUT is requested only while output is pending; otherwise an always-writable socket would
    // spin the loop.
    if (nghttp2_session_want_write(session_)) poller.events |= POLLOUT;
    // A timeout or EINTR just starts the next pass.
    if (::poll(&poller, 1, 20) < 0 && errno != EINTR) break;
    // A failed receive, including the server closing the connection, ends the loop. After that no
    // further headers, trailers or data are recorded.
    if ((poller.revents & (POLLIN | POLLHUP | POLLERR)) && nghttp2_session_recv(session_) != 0) {
      std::lock_guard lock(mutex_);
      error_ = "the connection ended";
      break;
    }
  }
}

template <typename Predicate>
bool StalledWatcher::waitFor(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool StalledWatcher::waitForHeaders() {
  return waitFor([&] { return headers_.load(); });
}

std::optional<StalledWatcher::CallStatus> StalledWatcher::waitForStatus() {
  // The wait's result is ignored: after a timeout an empty optional is returned.
  waitFor([&] {
    std::lock_guard lock(mutex_);
    return status_.has_value();
  });
  std::lock_guard lock(mutex_);
  return status_;
}

}  // namespace vantrel::test
