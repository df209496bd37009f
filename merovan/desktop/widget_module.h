// The meeting point of the library and its widget module (libMerovanWidgets.so).
//
// The library never links Qt. Its window helpers load the module on first use and reach the
// widgets through WidgetBackend; the module reaches the platform's windows and the library's
// other services only through WindowHost, so it links Qt and nothing of the library, and works
// the same under the shared library and the tests' static archive. Both sides are built from
// this header by the same build; kWidgetModuleVersion guards against a stale module.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/platform/window.h"
#include "merovan/win_types.h"
#include "merovan/window_placement.h"
#include "merovan/window_utils.h"

namespace merovan::desktop {

inline constexpr int kWidgetModuleVersion = 3;
inline constexpr const char* kWidgetModuleName = "libMerovanWidgets.so";
inline constexpr const char* kWidgetModuleVariable = "MEROVAN_WIDGETS_MODULE";
inline constexpr const char* kWidgetModuleEntry = "merovan_widgets_connect";
// The Qt library whose presence tells that the program runs Qt's widgets.
inline constexpr const char* kQtWidgetsLibrary = "libQt6Widgets.so.6";

// The platform's windows and messages, the debugger output and the host's resources.
class WindowHost {
 public:
  virtual bool register_window_class(const char* name, platform::WindowProc proc) = 0;
  // A message-only window of the calling thread.
  virtual HWND create_window(const char* class_name, LPARAM create_param) = 0;
  virtual bool destroy_window(HWND window) = 0;
  virtual LRESULT def_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  virtual LRESULT send_message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  virtual bool post_message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // The calling thread's queue-input descriptor (platform::queue_input_descriptor).
  virtual int queue_input_descriptor() = 0;
  virtual void queue_input_taken() = 0;
  virtual bool peek_message(platform::Message& message, bool remove) = 0;
  virtual LRESULT dispatch_message(const platform::Message& message) = 0;
  // The calling thread's toolkit loop for the waits that serve its messages
  // (platform::set_thread_event_loop).
  virtual void set_thread_event_loop(platform::ThreadEventLoop* loop) = 0;
  // Events of the platform (manual reset): a thread waits for one while it serves the messages
  // sent to its windows, so that waiting for the GUI thread never blocks a send to the waiter.
  virtual HANDLE create_event() = 0;
  virtual void set_event(HANDLE event) = 0;
  virtual void close_handle(HANDLE handle) = 0;
  virtual DWORD wait_serving_sends(HANDLE event, DWORD timeout) = 0;
  virtual void debug_output(std::string_view text) = 0;
  // The bytes of a resource of the module (null: the host program), empty when there is none.
  virtual std::span<const std::uint8_t> find_resource(HINSTANCE module, std::string_view type,
                                                      std::string_view name) = 0;

 protected:
  ~WindowHost() = default;
};

struct ComboEntry {
  std::u16string text;
  DWORD data;
};

// The widget side. Every call may come from any thread; the module runs it on the thread of
// the QApplication. Handles that name no widget make a call do nothing (or fail).
class WidgetBackend {
 public:
  // A QApplication exists, so widgets can be made and shown.
  virtual bool ready() = 0;
  virtual void register_custom_controls() = 0;
  virtual bool window_text(HWND window, std::u16string& text) = 0;
  virtual bool set_window_text(HWND window, std::u16string_view text) = 0;
  virtual bool get_placement(HWND window, WINDOWPLACEMENT& placement) = 0;
  virtual bool set_placement(HWND window, const WINDOWPLACEMENT& placement) = 0;
  // Horizontal logical pixels per inch of the primary screen; 0 without one.
  virtual int screen_dpi() = 0;
  virtual void enable_internal_siblings(HWND frame, bool enable, HWND skip) = 0;
  virtual void show_internal_siblings(HWND frame, int cmd, HWND skip) = 0;
  virtual void show_children(HWND parent, const RECT& rect, int cmd) = 0;
  virtual void find_and_move(HWND child, const MVMOVEREQUEST& request) = 0;
  virtual void fit_window_to_contents(HWND window) = 0;
  // Empties the combo box, then adds the entries; false when combo names no combo box.
  virtual bool fill_combo_box(HWND combo, const std::vector<ComboEntry>& entries) = 0;
  virtual int select_by_item_data(HWND combo, DWORD data) = 0;
  virtual DWORD selection_item_data(HWND combo) = 0;
  // Creates the dialog from form bytes and sends it WM_INITDIALOG; 0 on failure. Not shown.
  virtual HWND create_dialog(std::span<const std::uint8_t> form, HWND parent, DLGPROC proc,
                             LPARAM param) = 0;
  virtual void show_window(HWND window, int cmd) = 0;
  virtual HWND window_from_widget(QWidget* widget) = 0;
  virtual QWidget* widget_from_window(HWND window) = 0;
  virtual HWND dialog_item(HWND dialog, int id) = 0;
  // On the thread of the QApplication: its message queue is served from Qt's event loop from
  // now on, and the library's waits that serve the thread's messages run Qt's events. On another
  // thread that runs Qt's event loop, those waits run its events until it finishes. Elsewhere
  // (or without a QApplication) nothing.
  virtual void serve_calling_thread() = 0;

 protected:
  ~WidgetBackend() = default;
};

// The module's entry (C linkage): its backend for a host of the same version, else null.
using WidgetModuleEntry = WidgetBackend* (*)(int version, WindowHost* host);

// The loaded module's backend, loading it on the first call; null when it cannot be loaded (the
// reason goes to the debugger output once).
WidgetBackend* widget_backend();

// For the waits that serve a thread's messages: in a program that runs Qt's widgets already,
// loads the module (when it is not loaded yet) so that a thread running Qt's event loop keeps
// running it while it waits. A program without Qt never loads it.
void provide_qt_event_loop();

}  // namespace merovan::desktop
