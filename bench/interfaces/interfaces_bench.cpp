// The receive path: the frame assembler beside a plain reference assembler and memcpy of the
// same bytes, frames per second through the reader to a consumer window beside a raw socket
// read of the same stream, and one 64 KiB frame over TCP read one byte per call beside the
// reader's 4096-byte reads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "merovan/interface.h"
#include "merovan/link/interface_internal.h"
#include "merovan/link/wide_text.h"
#include "merovan/notify.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/window.h"
#include "reference_assembler.h"
#include "sim_process.h"

namespace {

namespace pf = merovan::platform;
using Bytes = std::vector<BYTE>;

constexpr std::size_t kFrameSize = 256;
constexpr std::size_t kReadSize = 4096;
// 16 frames of 256 bytes fill one 4096-byte read exactly.
constexpr std::size_t kFramesPerRead = kReadSize / kFrameSize;

// The frame is built in place: the payload bytes are filled first and then handed to limp_build
// from the same buffer. total must be at least kLimpHeaderSize.
Bytes make_frame(std::size_t total) {
  Bytes bytes(total);
  limp_hdr hdr{};
  hdr.byte2 = 2;
  hdr.byte3 = 0xFF;
  hdr.msgClass = 0x20;
  hdr.code = 1;
  // The payload byte at index i holds i truncated to 8 bits, so the pattern repeats every 256
  // bytes.
  for (std::size_t i = kLimpHeaderSize; i < total; ++i) bytes[i] = static_cast<BYTE>(i);
  limp_build(reinterpret_cast<limp_msg*>(bytes.data()), &hdr, bytes.data() + kLimpHeaderSize,
             total - kLimpHeaderSize);
  return bytes;
}

// One 4 KiB read holding 16 frames of 256 bytes.
Bytes make_read() {
  Bytes read;
  const Bytes frame = make_frame(kFrameSize);
  for (std::size_t i = 0; i < kFramesPerRead; ++i) read.insert(read.end(), frame.begin(), frame.end());
  return read;
}

// The assembler on its own: frames go to an empty chain and are released.
void BM_Assembler256ByteFramesIn4KiBReads(benchmark::State& state) {
  // Every field of the record not set below stays zero. The chain lock is created before the loop
  // and closed after it.
  tagMVINTF w;
  std::memset(&w, 0, sizeof w);
  w.cbSize = kMvIntfSize;
  w.assemblyState = 1;
  w.chainLock = pf::create_mutex(false);
  const Bytes read = make_read();
  for (auto _ : state) {
    // Each iteration appends one 4 KiB read to the receive queue and then assembles it, so the 16
    // frames it holds are found within the same iteration.
    QueueAppend(&w.rxQueue, read.data(), static_cast<DWORD>(read.size()));
    merovan::link::assemble_frames(&w);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * read.size()));
  pf::close_handle(w.chainLock);
}
BENCHMARK(BM_Assembler256ByteFramesIn4KiBReads);

// The reference: a plain assembler that only finds the markers, checks the length, and copies
// each frame into an allocation of its own (released here, as the empty chain releases ours).
void BM_ReferenceAssembler256ByteFramesIn4KiBReads(benchmark::State& state) {
  merovan::reference::ReferenceAssembler reference;
  const Bytes read = make_read();
  std::size_t frames = 0;
  for (auto _ : state) {
    reference.feed(read.data(), read.size(), [&frames](merovan::reference::Event e) {
      frames += e.report ? 0 : 1;
      benchmark::DoNotOptimize(e.bytes.data());
    });
  }
  // Reports are not counted, so frames must equal 16 per iteration. Any shortfall marks the run as
  // failed instead of reporting a fast time.
  if (frames != state.iterations() * kFramesPerRead) state.SkipWithError("frames lost");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * read.size()));
}
BENCHMARK(BM_ReferenceAssembler256ByteFramesIn4KiBReads);

void BM_MemcpyReference4KiB(benchmark::State& state) {
  const Bytes read = make_read();
  Bytes target(read.size());
  for (auto _ : state) {
    std::memcpy(target.data(), read.data(), read.size());
    // DoNotOptimize and ClobberMemory keep the copy from being removed as a dead store.
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * read.size()));
}
BENCHMARK(BM_MemcpyReference4KiB);

// A consumer window on a thread of its own that counts and releases the frames it gets.
class Consumer {
 public:
  Consumer() {
    // Through the function-local static, the window class is registered once per process, however
    // many Consumers are made.
    static const bool registered = pf::register_window_class("BenchConsumer", proc);
    (void)registered;
    // The promise hands the window back from the thread that created it, so the constructor
    // returns only once the window exists. That thread then runs the message loop until the quit
    // message arrives.
    std::promise<HWND> ready;
    auto future = ready.get_future();
    thread_ = std::thread([&ready] {
      HWND w = pf::create_window("BenchConsumer", pf::WindowKind::MessageOnly);
      ready.set_value(w);
      pf::Message m{};
      while (pf::get_message(m)) pf::dispatch_message(m);
    });
    window_ = future.get();
  }
  ~Consumer() {
    // The quit message is handled on the consumer thread, which destroys the window and ends its
    // loop, so join can return.
    pf::post_message(window_, kQuit, 0, 0);
    thread_.join();
  }
  HWND window() const { return window_; }
  // The count is shared by every Consumer and never reset. Callers therefore read count() before
  // sending and wait for that value plus the frames they expect.
  static std::uint64_t count() { return frames_.load(); }
  // False when the frames did not all arrive in time.
  static bool wait_for(std::uint64_t target, std::chrono::seconds limit = std::chrono::seconds(5)) {
    // It spins with yield rather than blocking and checks the deadline on every pass. A target
    // already reached returns true at once.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (frames_.load() < target) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

 private:
  // This is a message number that proc treats as the request to destroy the window and stop the
  // loop.
  static constexpr UINT kQuit = 0x7000;
  // Each MVWM_FRAME carries a frame in wParam, which this procedure frees with std::free before
  // counting it.
  static LRESULT proc(HWND w, UINT message, WPARAM wParam, LPARAM) {
    if (message == MVWM_FRAME) {
      std::free(reinterpret_cast<void*>(wParam));
      frames_.fetch_add(1);
    } else if (message == kQuit) {
      pf::destroy_window(w);
      pf::post_quit_message(0);
    }
    return 0;
  }
  static inline std::atomic<std::uint64_t> frames_{0};
  std::thread thread_;
  HWND window_ = 0;
};

// It takes any dotted IPv4 address; port is given in host order and converted here.
sockaddr_in loopback(const char* address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &sa.sin_addr);
  return sa;
}

// port is stored as given, so callers pass it already in network order, or 0. The wide address is
// copied into at most kMvIntfAddressUnits units.
tagMVINTF make_record(DWORD transport, const char16_t* address, DWORD port) {
  tagMVINTF r;
  std::memset(&r, 0, sizeof r);
  r.cbSize = kMvIntfSize;
  r.transport = transport;
  merovan::link::copy_wide(r.address, kMvIntfAddressUnits, address);
  r.port = port;
  return r;
}

// Reads a socket on a thread of its own and counts the bytes, as the reference of the reader.
class RawReader {
 public:
  // thread_ is declared after stop_ and bytes_, so both atomics are initialised before the thread
  // starts. The 50 ms poll timeout lets the thread see stop_ soon after stop() sets it.
  explicit RawReader(int fd)
      : thread_([this, fd] {
          BYTE buffer[kReadSize];
          while (!stop_.load()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) bytes_.fetch_add(static_cast<std::uint64_t>(n));
          }
        }) {}
  ~RawReader() { stop(); }
  // stop() runs twice, once explicitly and once from the destructor; the joinable check makes the
  // second call do nothing.
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t bytes() const { return bytes_.load(); }
  // False when the bytes did not all arrive within 5 s.
  bool wait_for(std::uint64_t target) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (bytes_.load() < target) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> bytes_{0};
  std::thread thread_;
};

// A TCP batch is 64 x 4096 = 262144 bytes.
constexpr int kReadsPerBatch = 64;     // TCP: 1024 frames per batch
constexpr int kDatagramsPerBatch = 8;  // UDP: 128 frames, well within the socket's buffer

// A device on UDP port 2729 of 127.72.0.1, sending batches of 4 KiB datagrams to whoever
// queried it.
struct UdpDevice {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in peer{};
  UdpDevice() {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = loopback("127.72.0.1", 2729);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  ~UdpDevice() { ::close(fd); }
  // Blocks until one datagram arrives and keeps its source address as peer, discarding the
  // content. send_batch sends to peer, so this call must come first.
  void learn_peer() {
    BYTE buffer[64];
    socklen_t len = sizeof peer;
    ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &len);
  }
  void send_batch(const Bytes& read) {
    // This sends 8 datagrams of 4096 bytes, 32768 bytes per batch. Send results are not checked; a
    // lost datagram shows up as a timeout in wait_for.
    for (int i = 0; i < kDatagramsPerBatch; ++i)
      ::sendto(fd, read.data(), read.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  }
};

void BM_UdpFramesThroughReader(benchmark::State& state) {
  UdpDevice device;
  Consumer consumer;
  tagMVINTF intf = make_record(MVINTF_UDP, u"127.72.0.1", 0);
  if (InterfaceOpen(consumer.window(), &intf) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  // The query sent through the interface is what gives learn_peer the interface's socket address.
  // Without it, the batches would have no destination.
  const Bytes query = make_frame(12);
  InterfaceSend(&intf, reinterpret_cast<const limp_msg*>(query.data()));
  device.learn_peer();
  const Bytes read = make_read();
  for (auto _ : state) {
    // The target is taken before sending, because frames_ keeps counting across iterations and
    // across benchmarks.
    const std::uint64_t target = Consumer::count() + kDatagramsPerBatch * kFramesPerRead;
    device.send_batch(read);
    if (!Consumer::wait_for(target)) {
      state.SkipWithError("datagrams lost");
      break;
    }
  }
  // Items are frames: 8 datagrams x 16 frames = 128 per iteration.
  state.SetItemsProcessed(state.iterations() * kDatagramsPerBatch * static_cast<std::int64_t>(kFramesPerRead));
  InterfaceClose(&intf);
}
BENCHMARK(BM_UdpFramesThroughReader)->UseRealTime();

void BM_UdpRawSocketReference(benchmark::State& state) {
  UdpDevice device;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The socket is bound to any address and a kernel-chosen port. The one-byte datagram below then
  // makes it the device's peer.
  sockaddr_in any = loopback("0.0.0.0", 0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
  sockaddr_in dev = loopback("127.72.0.1", 2729);
  ::sendto(fd, "q", 1, 0, reinterpret_cast<sockaddr*>(&dev), sizeof dev);
  device.learn_peer();
  const Bytes read = make_read();
  RawReader reader(fd);
  for (auto _ : state) {
    // The target counts bytes rather than frames: 8 x 4096 = 32768 more per iteration.
    const std::uint64_t target = reader.bytes() + kDatagramsPerBatch * kReadSize;
    device.send_batch(read);
    if (!reader.wait_for(target)) {
      state.SkipWithError("datagrams lost");
      break;
    }
  }
  reader.stop();
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * kDatagramsPerBatch * static_cast<std::int64_t>(kFramesPerRead));
}
BENCHMARK(BM_UdpRawSocketReference)->UseRealTime();

// A TCP device on 127.0.0.1 that accepts one connection.
struct TcpDevice {
  // Binding to port 0 lets the kernel pick a free port; getsockname then reads it back into port
  // in host order.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int connection = -1;
  std::uint16_t port = 0;
  TcpDevice() {
    sockaddr_in sa = loopback("127.0.0.1", 0);
    socklen_t len = sizeof sa;
    ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~TcpDevice() {
    if (connection >= 0) ::close(connection);
    ::close(listener);
  }
  void accept() {
    // accept blocks until the client connects, so each caller runs it on another thread while the
    // client side connects.
    connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    int one = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  void send(const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // send may write less than was asked, so the loop resumes from sent. A zero or error return
      // stops the loop silently, and the missing frames then show up as a timeout. MSG_NOSIGNAL
      // keeps a closed peer from raising SIGPIPE.
      ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
};

// The batch is 64 copies of the 4 KiB read: 262144 bytes holding 1024 frames.
Bytes batch_of(const Bytes& read) {
  Bytes batch;
  for (int i = 0; i < kReadsPerBatch; ++i) batch.insert(batch.end(), read.begin(), read.end());
  return batch;
}

// Frames of `frame` bytes sent over TCP to an interface, counted by the consumer.
void tcp_through_reader(benchmark::State& state, const Bytes& batch, std::uint64_t frames_per_batch,
                        DWORD read_capacity) {
  // The read capacity is set through a free function, not per interface. It is set before the
  // interface opens and put back to 4096 after it closes, so later benchmarks start from 4096.
  merovan::link::set_tcp_read_capacity(read_capacity);
  TcpDevice device;
  Consumer consumer;
  // device.port is in host order; htons turns it into the network order the record is given in.
  tagMVINTF intf = make_record(MVINTF_TCP, u"127.0.0.1", htons(device.port));
  // InterfaceOpen and accept each block until the connection is made. The accept therefore runs on
  // a second thread, which is joined before the result is checked.
  std::thread opener([&] { device.accept(); });
  const DWORD e = InterfaceOpen(consumer.window(), &intf);
  opener.join();
  if (e != 0) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    const std::uint64_t target = Consumer::count() + frames_per_batch;
    device.send(batch);
    // The 600 s limit leaves room for BM_Tcp64KiBFrame when it reads one byte per receive call.
    if (!Consumer::wait_for(target, std::chrono::seconds(600))) {
      state.SkipWithError("frames lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames_per_batch));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(batch.size()));
  InterfaceClose(&intf);
  merovan::link::set_tcp_read_capacity(4096);
}

void BM_TcpFramesThroughReader(benchmark::State& state) {
  tcp_through_reader(state, batch_of(make_read()), kReadsPerBatch * kFramesPerRead, 4096);
}
BENCHMARK(BM_TcpFramesThroughReader)->UseRealTime();

void BM_TcpRawSocketReference(benchmark::State& state) {
  TcpDevice device;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = loopback("127.0.0.1", device.port);
  std::thread acceptor([&] { device.accept(); });
  ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  acceptor.join();
  const Bytes batch = batch_of(make_read());
  RawReader reader(fd);
  for (auto _ : state) {
    // The target counts bytes: 262144 more per iteration.
    const std::uint64_t target = reader.bytes() + batch.size();
    device.send(batch);
    if (!reader.wait_for(target)) {
      state.SkipWithError("bytes lost");
      break;
    }
  }
  reader.stop();
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * kReadsPerBatch * static_cast<std::int64_t>(kFramesPerRead));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(batch.size()));
}
BENCHMARK(BM_TcpRawSocketReference)->UseRealTime();

// One frame of the largest size; the argument is the reader's bytes per receive call.
void BM_Tcp64KiBFrame(benchmark::State& state) {
  // The batch is a single frame of kLimpMaxFrame bytes, so one frame is expected per iteration.
  // The argument, 1 or 4096, sets the read capacity.
  tcp_through_reader(state, make_frame(kLimpMaxFrame), 1, static_cast<DWORD>(state.range(0)));
}
BENCHMARK(BM_Tcp64KiBFrame)->Arg(1)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);

// merovan-sim sends 256 frames of 256 bytes (16 writes of 4 KiB) to every new TCP client and
// UDP peer. One iteration: open an interface, let the simulator send, count the frames at the
// consumer, close; the reference does the same with a raw socket that only reads the bytes.
constexpr int kSimWrites = 16;
// 16 writes x 16 frames = 256 frames, or 65536 bytes, per client.
constexpr std::uint64_t kSimFrames = kSimWrites * kFramesPerRead;

// Each byte of the 4 KiB read becomes two uppercase hex digits (0xA3 gives "A3"), so hex is 8192
// characters long. The same string follows --silent as 16 separate --emit arguments.
std::vector<std::string> sim_arguments(std::vector<std::string> transport) {
  std::string hex;
  static const char* digits = "0123456789ABCDEF";
  for (BYTE b : make_read()) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  transport.push_back("--silent");
  for (int i = 0; i < kSimWrites; ++i) transport.insert(transport.end(), {"--emit", hex});
  return transport;
}

void BM_SimTcpFramesThroughReader(benchmark::State& state) {
  merovan::test::SimProcess sim(sim_arguments({"--tcp", "0"}));
  Consumer consumer;
  // tcpPort is in host order; the record takes it in network order.
  const auto port = htons(sim.tcpPort());
  for (auto _ : state) {
    // Each iteration opens a new connection, which the simulator treats as a new client and sends
    // its 256 frames to. The interface is closed only after all of them have arrived.
    const std::uint64_t target = Consumer::count() + kSimFrames;
    tagMVINTF intf = make_record(MVINTF_TCP, u"127.0.0.1", port);
    if (InterfaceOpen(consumer.window(), &intf) != 0 || !Consumer::wait_for(target)) {
      state.SkipWithError("frames lost");
      break;
    }
    InterfaceClose(&intf);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSimFrames));
}
BENCHMARK(BM_SimTcpFramesThroughReader)->UseRealTime();

void BM_SimTcpRawSocketReference(benchmark::State& state) {
  merovan::test::SimProcess sim(sim_arguments({"--tcp", "0"}));
  // total is 65536 bytes. Every read overwrites the same buffer, since only the count matters.
  const std::size_t total = kSimFrames * kFrameSize;
  for (auto _ : state) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = loopback("127.0.0.1", sim.tcpPort());
    ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    BYTE buffer[kReadSize];
    std::size_t got = 0;
    while (got < total) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got < total) {
      state.SkipWithError("bytes lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSimFrames));
}
BENCHMARK(BM_SimTcpRawSocketReference)->UseRealTime();

// A UDP peer gets the frames once, when the simulator first hears from it; a new socket can get
// the port of an earlier one, so every iteration talks to a simulator of its own (started and
// stopped outside the timing).
class FreshUdpSim {
 public:
  explicit FreshUdpSim(benchmark::State& state) : state_(state) {
    // The simulator process is started and stopped with timing paused, so only the exchange with
    // it is measured.
    state_.PauseTiming();
    sim_ = std::make_unique<merovan::test::SimProcess>(
        sim_arguments({"--udp", "2729", "--address", "127.72.0.2"}));
    state_.ResumeTiming();
  }
  ~FreshUdpSim() {
    state_.PauseTiming();
    sim_.reset();
    state_.ResumeTiming();
  }

 private:
  benchmark::State& state_;
  std::unique_ptr<merovan::test::SimProcess> sim_;
};

// The iteration count is fixed because every iteration starts and stops a simulator process.
constexpr int kSimUdpIterations = 200;

void BM_SimUdpFramesThroughReader(benchmark::State& state) {
  Consumer consumer;
  const Bytes query = make_frame(12);
  for (auto _ : state) {
    FreshUdpSim sim(state);
    const std::uint64_t target = Consumer::count() + kSimFrames;
    tagMVINTF intf = make_record(MVINTF_UDP, u"127.72.0.2", 0);
    if (InterfaceOpen(consumer.window(), &intf) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    InterfaceSend(&intf, reinterpret_cast<const limp_msg*>(query.data()));  // makes it a peer
    // The wait comes before InterfaceClose. The interface is closed even when frames are missing,
    // before the error is recorded.
    const bool all = Consumer::wait_for(target);
    InterfaceClose(&intf);
    if (!all) {
      state.SkipWithError("datagrams lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSimFrames));
}
BENCHMARK(BM_SimUdpFramesThroughReader)->UseRealTime()->Iterations(kSimUdpIterations);

void BM_SimUdpRawSocketReference(benchmark::State& state) {
  const Bytes query = make_frame(12);
  for (auto _ : state) {
    FreshUdpSim sim(state);
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = loopback("127.72.0.2", 2729);
    ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    BYTE buffer[kReadSize];
    int datagrams = 0;
    pollfd p{fd, POLLIN, 0};
    // Each recv takes one whole datagram. The loop stops after 16 datagrams, or when a 5 s poll
    // finds nothing to read.
    while (datagrams < kSimWrites && ::poll(&p, 1, 5000) == 1) {
      if (::recv(fd, buffer, sizeof buffer, 0) > 0) ++datagrams;
    }
    ::close(fd);
    if (datagrams < kSimWrites) {
      state.SkipWithError("datagrams lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSimFrames));
}
BENCHMARK(BM_SimUdpRawSocketReference)->UseRealTime()->Iterations(kSimUdpIterations);

}  // namespace

BENCHMARK_MAIN();
