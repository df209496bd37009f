// A Qt program's first use of the window helpers, each case in a fresh process of its own (the
// widget module is loaded, and the GUI thread's queue service made, once per process). The
// program runs itself with --case NAME; a case that hangs is killed after 60 s and fails.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QThread>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "merovan/connection.h"
#include "merovan/window_utils.h"

namespace {

// Runs Qt's event loop until done() or 20 s have passed.
bool pump_until(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

tagMVINTF* open_quiet_connection() {
  tagMVINTF* conn = nullptr;
  return OpenMerovanConnection(u"127.0.0.1", u"udp", &conn) == S_OK ? conn : nullptr;
}

// The GUI thread and a worker make their first helper calls at the same time: the worker's comes
// first and must wait for the GUI thread, which then makes its own.
int first_calls_from_two_threads() {
  QWidget widget;
  std::atomic<bool> calling{false};
  std::atomic<HWND> seen{0};
  std::thread worker([&] {
    calling = true;
    seen = WindowFromWidget(&widget);
  });
  while (!calling) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the worker is waiting by now
  const HWND handle = WindowFromWidget(&widget);
  const bool done = pump_until([&] { return seen.load() != 0; });
  worker.join();
  if (!done || handle == 0) return 1;
  return seen.load() == handle ? 0 : 2;
}

// The GUI thread waits in a receive while a worker makes the first helper call; the worker
// closes the connection once its call is done, which ends the receive. A worker that needed the
// GUI thread back in Qt's own loop would leave the receive to run out its 20 s.
int first_worker_call_during_a_receive() {
  tagMVINTF* conn = open_quiet_connection();
  if (conn == nullptr) return 3;
  QWidget widget;
  std::atomic<bool> receiving{false};
  std::atomic<HWND> seen{0};
  std::thread worker([&] {
    while (!receiving) std::this_thread::yield();
    seen = WindowFromWidget(&widget);
    CloseMerovanConnection(conn);
  });
  limp_msg* frame = nullptr;
  receiving = true;
  const HRESULT received = ReceiveFromMerovan(conn, 20000, &frame);
  worker.join();
  if (received != E_ABORT) return 1;
  return seen.load() != 0 ? 0 : 2;
}

// A Qt program that never called a helper: its timers run while its GUI thread waits in a
// receive; the fourth tick closes the connection, which ends the receive.
int timers_tick_during_a_receive() {
  tagMVINTF* conn = open_quiet_connection();
  if (conn == nullptr) return 3;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++ticks == 4) CloseMerovanConnection(conn);
  });
  timer.start(10);
  limp_msg* frame = nullptr;
  const HRESULT received = ReceiveFromMerovan(conn, 20000, &frame);
  return received == E_ABORT && ticks >= 4 ? 0 : 1;
}

// The application that main made for the case, for cases that end it themselves.
std::optional<QApplication>* g_app = nullptr;

// A worker's first call waits for the GUI thread, which ends its application instead of
// answering: the call fails rather than waiting for ever.
int worker_waits_while_the_application_ends() {
  std::atomic<int> state{0};
  std::thread worker([&] {
    state = 1;
    RegisterCustomControls(nullptr);
    state = 2;
  });
  while (state == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the worker is waiting by now
  g_app->reset();
  worker.join();
  return state == 2 ? 0 : 1;
}

// A handler that runs a modal dialog while the GUI thread waits in a receive below it: once
// the wait's wake-up has come (a message posted from another thread), the dialog's loop sleeps
// between its events as any loop does, instead of being woken again and again by that wake-up.
int modal_dialog_inside_a_receive() {
  QWidget widget;
  const HWND window = WindowFromWidget(&widget);
  tagMVINTF* conn = open_quiet_connection();
  if (conn == nullptr || window == 0) return 3;
  long wakeups = 0;
  bool counting = false;
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                   [&] { wakeups += counting ? 1 : 0; });
  QTimer::singleShot(50, [&] {
    std::thread poster([&] { PostMessageW(window, 0x8001, 0, 0); });
    poster.join();
    QDialog dialog;
    QTimer::singleShot(300, &dialog, [&] { dialog.accept(); });
    counting = true;
    dialog.exec();
    counting = false;
  });
  limp_msg* frame = nullptr;
  ReceiveFromMerovan(conn, 1000, &frame);
  CloseMerovanConnection(conn);
  std::fprintf(stderr, "%ld wake-ups of the dialog's loop\n", wakeups);
  return wakeups < 1000 ? 0 : 1;
}

// A QThread that runs its own event loop waits in a receive: its timers run meanwhile; the
// fourth tick closes the connection, which ends the receive.
int thread_timers_tick_during_its_receive() {
  tagMVINTF* conn = open_quiet_connection();
  if (conn == nullptr) return 3;
  QThread thread;
  QObject context;
  context.moveToThread(&thread);
  thread.start();
  int ticks = 0;
  HRESULT received = S_OK;
  QMetaObject::invokeMethod(
      &context,
      [&] {
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
          if (++ticks == 4) CloseMerovanConnection(conn);
        });
        timer.start(10);
        limp_msg* frame = nullptr;
        received = ReceiveFromMerovan(conn, 20000, &frame);
      },
      Qt::BlockingQueuedConnection);
  thread.quit();
  thread.wait();
  return received == E_ABORT && ticks >= 4 ? 0 : 1;
}

struct Case {
  const char* name;
  int (*run)();
};

const Case kCases[] = {
    {"two-threads", first_calls_from_two_threads},
    {"worker-during-receive", first_worker_call_during_a_receive},
    {"timers-during-receive", timers_tick_during_a_receive},
    {"application-ends-during-first-call", worker_waits_while_the_application_ends},
    {"modal-dialog-inside-receive", modal_dialog_inside_a_receive},
    {"thread-timers-during-receive", thread_timers_tick_during_its_receive},
};

std::string g_self;

// Runs this program with the case; its exit code, or -1 when it had to be killed.
int run_case(const char* name) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(g_self.c_str(), g_self.c_str(), "--case", name, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int waited = 0; waited < 6000; ++waited) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}

TEST(FirstUse, NoThreadWaitsForEverAndQtEventsRunDuringLibraryWaits) {
  for (const Case& c : kCases) EXPECT_EQ(run_case(c.name), 0) << c.name << " (-1: it hung)";
}

}  // namespace

int main(int argc, char** argv) {
  g_self = std::filesystem::canonical("/proc/self/exe").string();
  if (argc == 3 && std::strcmp(argv[1], "--case") == 0) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("merovan-first-use-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    setenv("XDG_CONFIG_HOME", (dir / "user").c_str(), 1);
    setenv("MEROVAN_DEBUG_OUTPUT", (dir / "debug.log").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("MEROVAN_WIDGETS_MODULE", MEROVAN_WIDGETS_MODULE_PATH, 0);
    int result = 4;
    {
      std::optional<QApplication> app;
      app.emplace(argc, argv);
      g_app = &app;
      for (const Case& c : kCases)
        if (std::strcmp(argv[2], c.name) == 0) result = c.run();
    }
    std::filesystem::remove_all(dir);
    std::fflush(nullptr);
    ::_exit(result);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
