#include "merovan/desktop/widgets/window_binding.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>

#include <mutex>
#include <unordered_map>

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

// Serves the platform's message queue of the GUI thread from Qt's event loop: the queue's
// input descriptor wakes a socket notifier, which takes every sent and posted message. A
// WM_QUIT taken from the queue ends the Qt event loop with its code.
class QueueService : public QObject {
 public:
  QueueService() {
    const int fd = host().queue_input_descriptor();
    if (fd >= 0) {
      notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
      connect(notifier_, &QSocketNotifier::activated, this, [this] { serve(); });
    }
    window_ = host().create_window(kServiceClass, 0);
  }
  HWND window() const { return window_; }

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

 private:
  QSocketNotifier* notifier_ = nullptr;
  HWND window_ = 0;
};

// The service of the GUI thread, made there on first use.
QueueService* g_service = nullptr;
std::once_flag g_serviceOnce;

QueueService* service() {
  if (QCoreApplication::instance() == nullptr) return nullptr;
  std::call_once(g_serviceOnce, [] {
    auto make = [] {
      host().register_window_class(kServiceClass, service_proc);
      g_service = new QueueService;
    };
    if (QThread::currentThread() == qApp->thread()) {
      make();
    } else {
      QMetaObject::invokeMethod(qApp, make, Qt::BlockingQueuedConnection);
    }
  });
  return g_service;
}

}  // namespace

WindowHost& host() { return *g_host; }
void set_host(WindowHost* h) { g_host = h; }

bool run_on_gui_thread(const std::function<void()>& work) {
  QueueService* s = service();
  if (s == nullptr) return false;
  if (QThread::currentThread() == qApp->thread()) {
    work();
    return true;
  }
  return host().send_message(s->window(), kRunWork, reinterpret_cast<WPARAM>(&work), 0) == 1;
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
