// The module's side of WidgetBackend: each call runs on the GUI thread, on the widgets that the
// handles name.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

#include <climits>
#include <cmath>

#include "merovan/desktop/widgets/dialog.h"
#include "merovan/desktop/widgets/slider_text.h"
#include "merovan/desktop/widgets/window_binding.h"

namespace merovan::desktop::widgets {
namespace {

// The current text of a combo box is cut to this many UTF-16 units before selection_item_data
// matches it against the items' texts.
constexpr std::size_t kComboTextUnits = 511;

// A rectangle with exclusive right and bottom edges, as the system's.
RECT rect_of(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

// Containment is inclusive on every edge, so a rectangle equal to outer counts as inside: inner
// {0,0,10,10} in outer {0,0,10,10} gives true.
bool inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// Global coordinates, so a frame and its siblings compare in one space whatever their parents'
// offsets.
RECT screen_rect(const QWidget* w) {
  return rect_of(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
}

// Only these four commands are told apart; any other command just shows the widget. For a child
// widget SW_SHOWNORMAL is a plain show, since showNormal acts on windows.
void apply_show(QWidget* w, int cmd) {
  switch (cmd) {
    case SW_HIDE: w->hide(); break;
    case SW_SHOWMINIMIZED: w->showMinimized(); break;
    case SW_SHOWMAXIMIZED: w->showMaximized(); break;
    case SW_SHOWNORMAL: w->isWindow() ? w->showNormal() : w->show(); break;
    default: w->show(); break;
  }
}

// Direct children only, in the order the parent holds them, which the sibling walks below rely on.
QList<QWidget*> child_widgets(const QWidget* parent) {
  return parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

// The siblings after frame (in the order the parent holds them) while they lie inside it.
template <typename Work>
void internal_siblings(HWND frame_window, HWND skip, Work work) {
  // Without a parent there are no siblings to walk.
  QWidget* frame = widget_of(frame_window);
  if (frame == nullptr || frame->parentWidget() == nullptr) return;
  const RECT area = screen_rect(frame);
  const QList<QWidget*> siblings = child_widgets(frame->parentWidget());
  // The walk starts just after frame and stops at the first sibling that is not wholly inside it,
  // so a later sibling that lies inside is never reached.
  for (qsizetype i = siblings.indexOf(frame) + 1; i < siblings.size(); ++i) {
    QWidget* w = siblings[i];
    if (!inside(screen_rect(w), area)) break;
    // A skipped sibling is left alone, but the walk goes on past it.
    if (w != frame && !(skip != 0 && widget_of(skip) == w)) work(w);
  }
}

// The UTF-16 units are copied as they are, with no conversion; the length counts units, not
// characters.
std::u16string text_of(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                        static_cast<std::size_t>(s.size()));
}

QString qstring(std::u16string_view s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// Every call runs its work through gui(), which does nothing when no QApplication exists, so each
// method then returns its starting value (false, 0, -1 or nullptr).
class QtWidgetBackend final : public WidgetBackend {
 public:
  bool ready() override { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

  void register_custom_controls() override {
    gui([] { register_slider_class(); });
  }

  // The first cast that matches picks the text's source; a widget of none of these types gives its
  // window title. The result is true whenever the handle names a widget, even when the text is
  // empty.
  bool window_text(HWND window, std::u16string& text) override {
    bool ok = false;
    gui([&] {
      QWidget* w = widget_of(window);
      if (w == nullptr) return;
      ok = true;
      if (auto* edit = qobject_cast<QLineEdit*>(w)) text = text_of(edit->text());
      else if (auto* label = qobject_cast<QLabel*>(w)) text = text_of(label->text());
      else if (auto* button = qobject_cast<QAbstractButton*>(w)) text = text_of(button->text());
      else if (auto* combo = qobject_cast<QComboBox*>(w)) text = text_of(combo->currentText());
      else if (auto* group = qobject_cast<QGroupBox*>(w)) text = text_of(group->title());
      else text = text_of(w->windowTitle());
    });
    return ok;
  }

  // A combo box that is not editable fails its condition and falls through to the group box test
  // and then to setWindowTitle.
  bool set_window_text(HWND window, std::u16string_view text) override {
    bool ok = false;
    gui([&] {
      QWidget* w = widget_of(window);
      if (w == nullptr) return;
      ok = true;
      const QString s = qstring(text);
      if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->setText(s);
      else if (auto* label = qobject_cast<QLabel*>(w)) label->setText(s);
      else if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(s);
      else if (auto* combo = qobject_cast<QComboBox*>(w); combo != nullptr && combo->isEditable())
        combo->setEditText(s);
      else if (auto* group = qobject_cast<QGroupBox*>(w)) group->setTitle(s);
      else w->setWindowTitle(s);
    });
    return ok;
  }

  // The minimized and maximized positions are reported as {-1, -1}. The normal rectangle comes
  // from normalGeometry only for a top-level window that is minimized or maximized; a child
  // widget's geometry is relative to its parent.
  bool get_placement(HWND window, WINDOWPLACEMENT& placement) override {
    bool ok = false;
    gui([&] {
      QWidget* w = widget_of(window);
      if (w == nullptr) return;
      ok = true;
      placement.length = sizeof placement;
      placement.flags = 0;
      placement.showCmd = w->isMinimized()   ? SW_SHOWMINIMIZED
                          : w->isMaximized() ? SW_SHOWMAXIMIZED
                                             : SW_SHOWNORMAL;
      placement.ptMinPosition = {-1, -1};
      placement.ptMaxPosition = {-1, -1};
      const QRect normal = w->isWindow() && (w->isMinimized() || w->isMaximized())
                               ? w->normalGeometry()
                               : w->geometry();
      placement.rcNormalPosition = rect_of(normal);
    });
    return ok;
  }

  // A reversed rectangle gives a zero size: left 10, right 5 sets width 0. The geometry is set
  // before the show command is applied.
  bool set_placement(HWND window, const WINDOWPLACEMENT& placement) override {
    bool ok = false;
    gui([&] {
      QWidget* w = widget_of(window);
      if (w == nullptr) return;
      ok = true;
      const RECT& r = placement.rcNormalPosition;
      w->setGeometry(r.left, r.top, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top));
      apply_show(w, static_cast<int>(placement.showCmd));
    });
    return ok;
  }

  // 0 when there is no application or no primary screen; the logical DPI is rounded to the nearest
  // integer.
  int screen_dpi() override {
    int dpi = 0;
    gui([&] {
      if (QScreen* screen = QGuiApplication::primaryScreen())
        dpi = static_cast<int>(std::lround(screen->logicalDotsPerInchX()));
    });
    return dpi;
  }

  void enable_internal_siblings(HWND frame, bool enable, HWND skip) override {
    gui([&] { internal_siblings(frame, skip, [enable](QWidget* w) { w->setEnabled(enable); }); });
  }

  void show_internal_siblings(HWND frame, int cmd, HWND skip) override {
    gui([&] { internal_siblings(frame, skip, [cmd](QWidget* w) { apply_show(w, cmd); }); });
  }

  // rect is taken in the parent's coordinates, as each child's geometry is, unlike the screen
  // coordinates of the sibling walks.
  void show_children(HWND parent, const RECT& rect, int cmd) override {
    gui([&] {
      QWidget* p = widget_of(parent);
      if (p == nullptr) return;
      for (QWidget* child : child_widgets(p))
        if (inside(rect_of(child->geometry()), rect)) apply_show(child, cmd);
    });
  }

  // The child moves only when its parent is request.hwndParent and its rectangle lies wholly
  // inside rcArea; it moves by dy vertically.
  void find_and_move(HWND child, const MVMOVEREQUEST& request) override {
    gui([&] {
      QWidget* w = widget_of(child);
      if (w == nullptr || w->parentWidget() == nullptr ||
          widget_of(request.hwndParent) != w->parentWidget())
        return;
      // A hidden window is moved only when it holds controls of its own.
      if (w->isHidden() && child_widgets(w).isEmpty()) return;
      if (!inside(rect_of(w->geometry()), request.rcArea)) return;
      w->move(w->x(), w->y() + request.dy);
      w->update();
    });
  }

  // Makes the margin below the children equal the margin above them. Hidden children are skipped
  // except the first and last. Children spanning 8 to 100 in a window 150 high give |150 - 100| =
  // 50 > 8, so the window becomes 108 high; at height 105 the difference 5 is within 8 and nothing
  // changes. With no children bottom stays 0 and the window is left alone.
  void fit_window_to_contents(HWND window) override {
    gui([&] {
      QWidget* w = widget_of(window);
      if (w == nullptr) return;
      const QList<QWidget*> children = child_widgets(w);
      int top = INT_MAX;
      int bottom = 0;
      for (qsizetype i = 0; i < children.size(); ++i) {
        QWidget* c = children[i];
        if (c->isHidden() && i != 0 && i != children.size() - 1) continue;
        top = std::min(top, c->geometry().top());
        bottom = std::max(bottom, c->geometry().top() + c->geometry().height());
      }
      if (bottom <= 0 || std::abs(w->height() - bottom) <= top) return;
      w->resize(w->width(), bottom + top);
    });
  }

  // The box is emptied first, so entries replace the old items; each entry's data is stored with
  // its item.
  bool fill_combo_box(HWND combo, const std::vector<ComboEntry>& entries) override {
    bool ok = false;
    gui([&] {
      auto* box = qobject_cast<QComboBox*>(widget_of(combo));
      if (box == nullptr) return;
      ok = true;
      box->clear();
      for (const ComboEntry& e : entries) box->addItem(qstring(e.text), QVariant(e.data));
    });
    return ok;
  }

  // The first item whose data equals data is selected and its index returned; with no match the
  // selection stays and the result is -1.
  int select_by_item_data(HWND combo, DWORD data) override {
    int index = -1;
    gui([&] {
      auto* box = qobject_cast<QComboBox*>(widget_of(combo));
      if (box == nullptr) return;
      for (int i = 0; i < box->count(); ++i) {
        if (box->itemData(i).toUInt() == data) {
          box->setCurrentIndex(i);
          index = i;
          return;
        }
      }
    });
    return index;
  }

  // The item is found by its text, not by the current index: the first item whose text begins with
  // the current text, ignoring case, gives the data. An empty current text matches the first item.
  DWORD selection_item_data(HWND combo) override {
    DWORD data = static_cast<DWORD>(-1);
    gui([&] {
      auto* box = qobject_cast<QComboBox*>(widget_of(combo));
      if (box == nullptr) return;
      const QString text = box->currentText().left(kComboTextUnits);
      for (int i = 0; i < box->count(); ++i) {
        if (box->itemText(i).startsWith(text, Qt::CaseInsensitive)) {
          data = box->itemData(i).toUInt();
          return;
        }
      }
    });
    return data;
  }

  // Runs the dialog creation on the GUI thread; 0 when there is no application.
  HWND create_dialog(std::span<const std::uint8_t> form, HWND parent, DLGPROC proc,
                     LPARAM param) override {
    HWND dialog = 0;
    gui([&] { dialog = widgets::create_dialog(form, parent, proc, param); });
    return dialog;
  }

  void show_window(HWND window, int cmd) override {
    gui([&] {
      if (QWidget* w = widget_of(window)) apply_show(w, cmd);
    });
  }

  HWND window_from_widget(QWidget* widget) override {
    HWND handle = 0;
    gui([&] { handle = handle_of(widget); });
    return handle;
  }

  QWidget* widget_from_window(HWND window) override {
    QWidget* widget = nullptr;
    gui([&] { widget = widget_of(window); });
    return widget;
  }

  // Runs directly on the calling thread, not through gui().
  void serve_calling_thread() override { widgets::serve_calling_thread(); }

  // Descendants are searched at any depth. The numbered check is needed because toInt gives 0 for
  // a missing property, which would otherwise make id 0 match any widget.
  HWND dialog_item(HWND dialog, int id) override {
    HWND item = 0;
    gui([&] {
      QWidget* d = widget_of(dialog);
      if (d == nullptr) return;
      for (QWidget* w : d->findChildren<QWidget*>()) {
        bool numbered = false;
        if (w->property("controlId").toInt(&numbered) == id && numbered) {
          item = window_from_widget(w);
          return;
        }
      }
    });
    return item;
  }

 private:
  // The work runs only when a QApplication exists; otherwise the caller's variables keep their
  // starting values.
  template <typename Work>
  void gui(Work&& work) {
    if (ready()) run_on_gui_thread(std::function<void()>(std::forward<Work>(work)));
  }
};

}  // namespace
}  // namespace merovan::desktop::widgets

// Returns null on a version mismatch or a null host. The host is set on every accepted call, and
// the backend is a function-local static, so each accepted call returns the same object.
extern "C" __attribute__((visibility("default"))) merovan::desktop::WidgetBackend*
merovan_widgets_connect(int version, merovan::desktop::WindowHost* host) {
  if (version != merovan::desktop::kWidgetModuleVersion || host == nullptr) return nullptr;
  merovan::desktop::widgets::set_host(host);
  static merovan::desktop::widgets::QtWidgetBackend backend;
  return &backend;
}
