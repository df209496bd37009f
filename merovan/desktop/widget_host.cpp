// Loading the widget module, and what the library offers it.
#include <cstdlib>
#include <mutex>

#include "merovan/desktop/widget_module.h"
#include "merovan/platform/debugout.h"
#include "merovan/platform/dynlib.h"
#include "merovan/platform/resource.h"
#include "merovan/platform/sync.h"

namespace merovan::desktop {
namespace {

namespace pf = merovan::platform;

class PlatformWindowHost final : public WindowHost {
 public:
  bool register_window_class(const char* name, pf::WindowProc proc) override {
    return pf::register_window_class(name, proc);
  }
  HWND create_window(const char* class_name, LPARAM create_param) override {
    return pf::create_window(class_name, pf::WindowKind::MessageOnly, create_param);
  }
  bool destroy_window(HWND window) override { return pf::destroy_window(window); }
  LRESULT def_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    return pf::def_window_proc(window, message, wParam, lParam);
  }
  LRESULT send_message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    return pf::send_message(window, message, wParam, lParam);
  }
  bool post_message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    return pf::post_message(window, message, wParam, lParam);
  }
  int queue_input_descriptor() override { return pf::queue_input_descriptor(); }
  void queue_input_taken() override { pf::queue_input_taken(); }
  bool peek_message(pf::Message& message, bool remove) override {
    return pf::peek_message(message, remove);
  }
  LRESULT dispatch_message(const pf::Message& message) override {
    return pf::dispatch_message(message);
  }
  void set_thread_event_loop(pf::ThreadEventLoop* loop) override {
    pf::set_thread_event_loop(loop);
  }
  HANDLE create_event() override { return pf::create_event(true, false); }
  void set_event(HANDLE event) override { pf::set_event(event); }
  void close_handle(HANDLE handle) override { pf::close_handle(handle); }
  DWORD wait_serving_sends(HANDLE event, DWORD timeout) override {
    return pf::wait_one_serving_sends(event, timeout);
  }
  void debug_output(std::string_view text) override { pf::debug_output(text); }
  std::span<const std::uint8_t> find_resource(HINSTANCE module, std::string_view type,
                                              std::string_view name) override {
    return pf::FindModuleResource(module, type, name);
  }
};

// The module beside the file that holds the library's code, unless the environment names one.
std::string module_path() {
  if (const char* path = std::getenv(kWidgetModuleVariable); path != nullptr && *path != '\0')
    return path;
  const std::string dir = pf::LoadedFileDirectory(reinterpret_cast<const void*>(&module_path));
  return (dir.empty() ? std::string(".") : dir) + "/" + kWidgetModuleName;
}

WidgetBackend* load_backend() {
  static PlatformWindowHost host;
  const std::string path = module_path();
  std::uint32_t error = 0;
  std::string reason;
  // Kept loaded for the life of the process: its widgets and window classes live as long.
  void* module = pf::LoadDynamicLibrary(path, &error, &reason);
  if (module == nullptr) {
    // The loader names the file it missed: the module itself, or a Qt library the module needs.
    pf::debug_output("window utilities: the widget module " + path +
                     " or the Qt libraries it needs could not be loaded (error " +
                     std::to_string(error) + "): " + reason + "\n");
    return nullptr;
  }
  auto entry = reinterpret_cast<WidgetModuleEntry>(pf::FindLibrarySymbol(module, kWidgetModuleEntry));
  WidgetBackend* backend = entry != nullptr ? entry(kWidgetModuleVersion, &host) : nullptr;
  if (backend == nullptr)
    pf::debug_output("window utilities: " + path + " is not a widget module of this library\n");
  return backend;
}

// Wired up when the library is loaded; the provider itself loads nothing unless Qt's widgets are
// in the process already.
[[maybe_unused]] const bool g_provides_event_loop = [] {
  pf::set_event_loop_provider(provide_qt_event_loop);
  return true;
}();

}  // namespace

WidgetBackend* widget_backend() {
  static WidgetBackend* const backend = load_backend();
  return backend;
}

void provide_qt_event_loop() {
  if (!pf::IsLibraryLoaded(kQtWidgetsLibrary)) return;
  if (WidgetBackend* backend = widget_backend()) backend->serve_calling_thread();
}

}  // namespace merovan::desktop
