// Widgets named by the platform's window handles.
//
// A widget gets its handle when it first needs one: a message-only platform window of the GUI
// thread, of the class that says what the widget is ("MVWidget", "MVDialog", "MVSliderText").
// The binding is a child object of the widget, so the handle is destroyed with the widget;
// destroying the handle (DestroyWindow) hides the widget and deletes it once control is back in
// the event loop. Messages to the handle reach the binding's window procedure on the GUI thread,
// where the platform's message queue is served from Qt's event loop (QueueService).
//
// No lock is held while a thread waits for another: a worker's first call asks the GUI thread
// for its queue service through Qt's event queue and waits while it serves the messages sent to
// its own windows, and the GUI thread makes the service itself whenever it gets there first.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "merovan/desktop/widget_module.h"

namespace merovan::desktop::widgets {

// The host the module was connected to.
WindowHost& host();
void set_host(WindowHost* host);

// What a handle's window procedure does with the messages that reach it.
class WindowBinding : public QObject {
  Q_OBJECT

 public:
  WindowBinding(QWidget* widget, const char* class_name);
  ~WindowBinding() override;

  HWND handle() const { return handle_; }
  QWidget* widget() const { return widget_; }
  // The window procedure's work; the default gives everything to the host's default handling.
  virtual LRESULT handle_message(UINT message, WPARAM wParam, LPARAM lParam);
  // The handle was destroyed: the widget goes.
  void on_destroyed();

 private:
  QPointer<QWidget> widget_;
  HWND handle_ = 0;
  bool destroyed_ = false;
};

// The window procedure of every class of the module.
LRESULT binding_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Registers the module's generic classes (once); true when they are registered.
bool register_binding_classes();

// The binding of a handle (GUI thread), or null.
WindowBinding* binding_of(HWND window);
// The handle of a widget, made as a "MVWidget" when it has none yet (GUI thread); 0 for null.
HWND handle_of(QWidget* widget);
QWidget* widget_of(HWND window);

// Runs work on the GUI thread and waits for it, serving messages sent to the calling thread
// meanwhile. False (and work not run) without a QApplication.
bool run_on_gui_thread(const std::function<void()>& work);

// On the GUI thread: makes the thread's queue service now (it serves the platform's message
// queue from Qt's event loop and lets the library's waits run Qt's events). Nothing elsewhere.
void serve_gui_thread();

// For the library's waits on the calling thread: on the GUI thread as serve_gui_thread; on
// another thread that runs Qt's event loop, those waits run its Qt events from now on until the
// thread finishes. Nothing elsewhere.
void serve_calling_thread();

// True while the application handles a request to quit (QCoreApplication::quit), during which
// it asks every window to close.
bool application_quitting();

}  // namespace merovan::desktop::widgets
