// Window messages between two threads beside a bare condition-variable hand-off of the same
// shape, measured in the same run:
//   posted-message throughput: thread A posts a batch to a window of thread B, which counts
//     them; reference: a producer/consumer queue on std::mutex + std::condition_variable;
//   cross-thread send latency: one send_message round trip; reference: a ping-pong on
//     std::mutex + std::condition_variable.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "merovan/platform/sync.h"
#include "merovan/platform/window.h"

namespace mp = merovan::platform;

namespace {

// Messages per iteration; the item rate is iterations times this.
constexpr int kBatch = 10000;
constexpr UINT kCount = mp::WM_USER + 1;
// kCount is counted by the window procedure; kStop goes to the thread with no window and ends its
// loop.
constexpr UINT kStop = mp::WM_USER + 2;

// The count is never reset between iterations: the target grows by kBatch each time, and the event
// is set when the count reaches it.
std::atomic<long> g_counted{0};
long g_target = 0;
HANDLE g_batch_done = 0;

LRESULT counting_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kCount) {
    if (++g_counted == g_target) mp::set_event(g_batch_done);
    // Returns wParam + 1, so a send has a result to wait for, just as in the ping-pong reference.
    return static_cast<LRESULT>(wParam) + 1;
  }
  return mp::def_window_proc(window, message, wParam, lParam);
}

// Thread B: one window, a message loop until a thread message says stop.
class Receiver {
 public:
  Receiver() {
    // The static registers the class only once, however many receivers are built.
    static bool registered = mp::register_window_class("BenchCounter", counting_proc);
    (void)registered;
    // The new thread hands back its window and thread id; the constructor waits for them, so
    // window is set before anything is posted to it.
    std::promise<std::pair<HWND, std::uint32_t>> ready;
    thread_ = std::thread([&ready] {
      ready.set_value({mp::create_window("BenchCounter", mp::WindowKind::MessageOnly),
                       mp::current_thread_id()});
      mp::Message m;
      while (mp::get_message(m)) {
        // Only a message with no window and kStop ends the loop; messages to the window are
        // dispatched.
        if (m.window == 0 && m.message == kStop) break;
        mp::dispatch_message(m);
      }
    });
    std::tie(window, thread_id_) = ready.get_future().get();
  }
  ~Receiver() {
    // The stop message goes to the thread, not the window, then the destructor waits for the
    // thread to end.
    mp::post_thread_message(thread_id_, kStop, 0, 0);
    thread_.join();
  }
  HWND window = 0;

 private:
  std::thread thread_;
  std::uint32_t thread_id_ = 0;
};

void BM_PostedMessages(benchmark::State& state) {
  // The event is created before the receiver, so counting_proc never sets a handle that is not yet
  // there.
  g_batch_done = mp::create_event(false, false);
  Receiver b;
  g_counted = 0;
  g_target = 0;
  for (auto _ : state) {
    // The target is raised before posting, so the last message of this batch is the one that sets
    // the event.
    g_target += kBatch;
    for (int i = 0; i < kBatch; ++i) mp::post_message(b.window, kCount, 0, 0);
    mp::wait_one(g_batch_done, mp::INFINITE);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  mp::close_handle(g_batch_done);
}
BENCHMARK(BM_PostedMessages)->UseRealTime();

// The reference queue: what the posted messages carry, handed over under a mutex.
struct Item {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

void BM_CondvarQueue(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable has_items, batch_done;
  std::deque<Item> queue;
  long counted = 0, target = 0;
  bool stop = false;
  std::thread consumer([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      // The consumer counts under the same mutex the producer pushes under.
      has_items.wait(lock, [&] { return stop || !queue.empty(); });
      if (stop) return;
      Item item = queue.front();
      queue.pop_front();
      benchmark::DoNotOptimize(item);
      if (++counted == target) batch_done.notify_one();
    }
  });
  for (auto _ : state) {
    {
      // The target is raised under the lock before any item of the batch is pushed.
      std::lock_guard lock(mutex);
      target += kBatch;
    }
    for (int i = 0; i < kBatch; ++i) {
      std::lock_guard lock(mutex);
      queue.push_back({1, kCount, 0, 0});
      has_items.notify_one();
    }
    std::unique_lock lock(mutex);
    // Waits until the consumer has counted the whole batch.
    batch_done.wait(lock, [&] { return counted == target; });
  }
  {
    std::lock_guard lock(mutex);
    // stop is set under the lock so that the consumer's wait sees it when it wakes.
    stop = true;
  }
  has_items.notify_one();
  consumer.join();
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_CondvarQueue)->UseRealTime();

void BM_SendRoundTrip(benchmark::State& state) {
  Receiver b;
  WPARAM i = 0;
  // Each iteration is one send and its reply, whose result is the argument plus one.
  for (auto _ : state) benchmark::DoNotOptimize(mp::send_message(b.window, kCount, i++, 0));
}
BENCHMARK(BM_SendRoundTrip)->UseRealTime();

void BM_CondvarPingPong(benchmark::State& state) {
  std::mutex mutex;
  // One condition variable carries both the request and the reply, so both sides use notify_all.
  std::condition_variable cv;
  bool request = false, reply = false, stop = false;
  WPARAM argument = 0;
  LRESULT result = 0;
  std::thread server([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return stop || request; });
      if (stop) return;
      request = false;
      result = static_cast<LRESULT>(argument) + 1;
      reply = true;
      cv.notify_all();
    }
  });
  WPARAM i = 0;
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    argument = i++;
    request = true;
    cv.notify_all();
    // The caller keeps the lock until it waits, so the server can take it only after the request
    // is set.
    cv.wait(lock, [&] { return reply; });
    reply = false;
    benchmark::DoNotOptimize(result);
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  cv.notify_all();
  server.join();
}
BENCHMARK(BM_CondvarPingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
