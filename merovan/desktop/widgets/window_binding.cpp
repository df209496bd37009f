#include "merovan/desktop/widgets/window_binding.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <unordered_map>

#include "merovan/platform/sync.h"

namespace merovan::desktop::widgets {
namespace {

constexpr UINT kRunWork = 0x7F01;  // wParam: the work to run (message of the service window)
constexpr const char* kServiceClass = "MVQtService";

WindowHost* g_host = nullptr;

// Handles of this process's widgets. Only the GUI thread touches the map.
std::unordered_map<HWND, WindowBinding*>& bindings() {
  static auto* map = new std::unordered_map<HWND, WindowBinding*>;
  return *map;
}

LRESULT service_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunWork) {
    (*reinterpret_cast<const std::function<void()>*>(wParam))();
    return 1;
  }
  return host().def_window_proc(window, message, wParam, lParam);
}

// Qt's events of a thread, run by the library's waits on that thread that serve its messages:
// the wait's descriptor wakes Qt's dispatcher through a socket notifier that is enabled only
// during such waits (they may nest: a handler that runs here may wait in turn).
class WaitEvents : public QObject, public platform::ThreadEventLoop {
 public:
  bool process_events(int wake_descriptor, int timeout_ms) override {
    if (QCoreApplication::closingDown() || QThread::currentThread() != thread()) return false;
    if (wake_ == nullptr || wake_->socket() != wake_descriptor) {
      delete wake_;
      wake_ = new QSocketNotifier(wake_descriptor, QSocketNotifier::Read, this);
      // The wake-up stays readable until the wait takes it, after its round of events. The
      // notifier reports it once and rests until the next round, so that a loop nested in that
      // round (a modal dialog that a handler runs) does not see it again on every iteration.
      connect(wake_, &QSocketNotifier::activated, this, [this] { wake_->setEnabled(false); });
    }
    QTimer limit;
    if (timeout_ms >= 0) {
      limit.setSingleShot(true);
      limit.setTimerType(Qt::PreciseTimer);
      limit.start(timeout_ms);
    }
    ++waits_;
    wake_->setEnabled(true);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (--waits_ == 0) wake_->setEnabled(false);
    return true;
  }

 private:
  QSocketNotifier* wake_ = nullptr;
  int waits_ = 0;
};

// The GUI thread's part of the platform: its message queue served from Qt's event loop (the
// queue's input descriptor wakes a socket notifier, which takes every sent and posted message;
// a WM_QUIT taken from the queue ends the Qt event loop with its code), Qt's events run by the
// library's waits that serve the thread's messages, and the quit of the application.
class QueueService : public WaitEvents {
 public:
  QueueService() {
    const int fd = host().queue_input_descriptor();
    if (fd >= 0) {
      notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
      connect(notifier_, &QSocketNotifier::activated, this, [this] { serve(); });
    }
    window_ = host().create_window(kServiceClass, 0);
    host().set_thread_event_loop(this);
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~QueueService() override {
    host().set_thread_event_loop(nullptr);
    if (window_ != 0) host().destroy_window(window_);
  }
  HWND window() const { return window_; }
  bool quitting() const { return quitting_; }

  void serve() {
    host().queue_input_taken();
    platform::Message m{};
    while (host().peek_message(m, true)) {
      if (m.message == platform::WM_QUIT) {
        QCoreApplication::exit(static_cast<int>(m.wParam));
        break;
      }
      host().dispatch_message(m);
    }
  }

 protected:
  // QCoreApplication::quit asks every window to close, and a window that refuses keeps the
  // application running. While the quit is handled, saved dialogs close without asking their
  // procedures (the system's loop ends without asking modeless dialogs).
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Quit || quitting_ || watched != QCoreApplication::instance())
      return false;
    quitting_ = true;
    QCoreApplication::sendEvent(watched, event);  // handled here, with the mark set
    quitting_ = false;
    return true;
  }

 private:
  QSocketNotifier* notifier_ = nullptr;
  bool quitting_ = false;
  HWND window_ = 0;
};

// The service of the GUI thread and its window. Only the GUI thread makes and drops them; other
// threads read the window's handle only.
QueueService* g_service = nullptr;
std::atomic<HWND> g_serviceWindow{0};

// The QApplication goes: so do the service and its window.
void drop_service() {
  QueueService* service = g_service;
  g_service = nullptr;
  g_serviceWindow.store(0);
  delete service;
}

// GUI thread only.
QueueService* make_service() {
  if (g_service == nullptr) {
    static const bool registered = host().register_window_class(kServiceClass, service_proc);
    (void)registered;
    g_service = new QueueService;
    g_serviceWindow.store(g_service->window());
    qAddPostRoutine(drop_service);
  }
  return g_service;
}

bool on_gui_thread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// A worker's request for the service: its event is set when the request has been handled, and
// also when it is dropped unhandled (the QApplication went before its loop got to it), so the
// worker never waits for a request that nobody will handle. Setting a closed event does nothing.
class ServiceRequest {
 public:
  explicit ServiceRequest(HANDLE done) : done_(done) {}
  ServiceRequest(const ServiceRequest&) = delete;
  ServiceRequest& operator=(const ServiceRequest&) = delete;
  ~ServiceRequest() { host().set_event(done_); }

 private:
  HANDLE done_;
};

// The service window of the GUI thread. A worker's first call asks the GUI thread to make it
// (through Qt's event queue, which the GUI thread's loop and the library's waits on it serve)
// and waits for the answer without a lock, serving the messages sent to its own windows
// meanwhile. 0 when there is no QApplication, or it went before it answered.
HWND service_window() {
  if (const HWND window = g_serviceWindow.load()) return window;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return 0;
  if (on_gui_thread()) return make_service()->window();
  const HANDLE done = host().create_event();
  if (done == 0) return 0;
  auto request = std::make_shared<ServiceRequest>(done);
  QMetaObject::invokeMethod(app, [request] { make_service(); }, Qt::QueuedConnection);
  request.reset();  // the queued call holds the request alone
  host().wait_serving_sends(done, platform::INFINITE);
  host().close_handle(done);
  return g_serviceWindow.load();
}

}  // namespace

WindowHost& host() { return *g_host; }

void set_host(WindowHost* h) {
  g_host = h;
  serve_gui_thread();  // loaded on the GUI thread: the service is there before anyone waits
}

void serve_gui_thread() {
  if (on_gui_thread()) make_service();
}

void serve_calling_thread() {
  if (on_gui_thread()) {
    make_service();
    return;
  }
  // Another thread that runs Qt's event loop (a QThread in exec): its timers and queued calls
  // go on during the library's waits on it, as the system's waits would run them. It has no
  // windows, so its message queue stays with the library. Dropped when the thread finishes.
  thread_local bool served = false;
  QThread* thread = QThread::currentThread();
  if (served || QCoreApplication::instance() == nullptr || thread == nullptr ||
      thread->loopLevel() == 0)
    return;
  served = true;
  auto* events = new WaitEvents;
  host().set_thread_event_loop(events);
  QObject::connect(
      thread, &QThread::finished, thread,
      [events] {
        host().set_thread_event_loop(nullptr);
        delete events;
      },
      static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
}

bool application_quitting() { return g_service != nullptr && g_service->quitting(); }

bool run_on_gui_thread(const std::function<void()>& work) {
  if (QCoreApplication::instance() == nullptr) return false;
  if (on_gui_thread()) {
    make_service();
    work();
    return true;
  }
  const HWND window = service_window();
  return window != 0 &&
         host().send_message(window, kRunWork, reinterpret_cast<WPARAM>(&work), 0) == 1;
}

WindowBinding::WindowBinding(QWidget* widget, const char* class_name)
    : QObject(widget), widget_(widget) {
  register_binding_classes();
  handle_ = host().create_window(class_name, 0);
  if (handle_ != 0) bindings()[handle_] = this;
}

WindowBinding::~WindowBinding() {
  if (handle_ == 0) return;
  bindings().erase(handle_);
  if (!destroyed_) host().destroy_window(handle_);
}

LRESULT WindowBinding::handle_message(UINT message, WPARAM wParam, LPARAM lParam) {
  return host().def_window_proc(handle_, message, wParam, lParam);
}

void WindowBinding::on_destroyed() {
  destroyed_ = true;
  bindings().erase(handle_);
  if (widget_ != nullptr) {
    widget_->hide();
    widget_->deleteLater();
  }
}

LRESULT binding_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowBinding* binding = binding_of(window);
  if (binding == nullptr) return host().def_window_proc(window, message, wParam, lParam);
  const LRESULT result = binding->handle_message(message, wParam, lParam);
  if (message == platform::WM_NCDESTROY) binding->on_destroyed();
  return result;
}

bool register_binding_classes() {
  static const bool registered = [] {
    host().register_window_class("MVWidget", binding_window_proc);
    host().register_window_class("MVDialog", binding_window_proc);
    return true;
  }();
  return registered;
}

WindowBinding* binding_of(HWND window) {
  auto found = bindings().find(window);
  return found == bindings().end() ? nullptr : found->second;
}

HWND handle_of(QWidget* widget) {
  if (widget == nullptr) return 0;
  if (auto* binding = widget->findChild<WindowBinding*>(QString(), Qt::FindDirectChildrenOnly))
    return binding->handle();
  return (new WindowBinding(widget, "MVWidget"))->handle();
}

QWidget* widget_of(HWND window) {
  WindowBinding* binding = binding_of(window);
  return binding != nullptr ? binding->widget() : nullptr;
}

}  // namespace merovan::desktop::widgets
