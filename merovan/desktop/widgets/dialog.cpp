#include "merovan/desktop/widgets/dialog.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCloseEvent>
#include <QUiLoader>

#include "merovan/desktop/widgets/slider_text.h"

namespace merovan::desktop::widgets {
namespace {

WPARAM command(int id, UINT code) {
  return static_cast<WPARAM>(static_cast<std::uint16_t>(id)) | (static_cast<WPARAM>(code) << 16);
}

// The dialog's handle: every message goes to the dialog procedure first.
class DialogBinding : public WindowBinding {
 public:
  explicit DialogBinding(QWidget* dialog) : WindowBinding(dialog, "MVDialog") {}
  DLGPROC proc = nullptr;

  LRESULT handle_message(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (proc != nullptr && proc(handle(), message, wParam, lParam) != 0) return 1;
    if (message == WM_CLOSE) {
      host().send_message(handle(), WM_COMMAND, command(IDCANCEL, BN_CLICKED), 0);
      return 0;
    }
    if (message == WM_COMMAND) return 0;  // a command nobody handles changes nothing
    return WindowBinding::handle_message(message, wParam, lParam);
  }
};

// Makes the form's top widget a BridgeDialog, and the slider control only once its class is
// registered (a form that uses it before fails, as a dialog of an unregistered class does).
class FormLoader : public QUiLoader {
 public:
  explicit FormLoader(QWidget* parent) : top_parent_(parent) {}

  QWidget* createWidget(const QString& class_name, QWidget* parent,
                        const QString& name) override {
    QWidget* widget = nullptr;
    if (!made_top_) {
      made_top_ = true;
      widget = new BridgeDialog(top_parent_);
    } else if (class_name == kSliderClass) {
      if (!slider_class_registered()) {
        failed_ = true;
        return nullptr;
      }
      widget = new SliderText(parent);
    } else {
      widget = QUiLoader::createWidget(class_name, parent, name);
    }
    if (widget != nullptr) widget->setObjectName(name);
    return widget;
  }
  bool failed() const { return failed_; }

 private:
  QWidget* top_parent_;
  bool made_top_ = false;
  bool failed_ = false;
};

}  // namespace

BridgeDialog::BridgeDialog(QWidget* parent)
    : QDialog(parent), binding_(new DialogBinding(this)) {}

HWND BridgeDialog::handle() const { return binding_->handle(); }

void BridgeDialog::set_procedure(DLGPROC proc) { static_cast<DialogBinding*>(binding_)->proc = proc; }

void BridgeDialog::accept() {
  host().send_message(handle(), WM_COMMAND, command(IDOK, BN_CLICKED), 0);
}

void BridgeDialog::reject() {
  host().send_message(handle(), WM_COMMAND, command(IDCANCEL, BN_CLICKED), 0);
}

void BridgeDialog::closeEvent(QCloseEvent* event) {
  // The application quits: the dialog closes (hides) without asking its procedure, and its
  // handle stays until it is destroyed.
  if (application_quitting()) {
    event->accept();
    return;
  }
  // The procedure decides: the window stays unless it destroys the dialog.
  event->ignore();
  host().send_message(handle(), WM_CLOSE, 0, 0);
}

HWND create_dialog(std::span<const std::uint8_t> form, HWND parent, DLGPROC proc, LPARAM param) {
  QByteArray bytes(reinterpret_cast<const char*>(form.data()), static_cast<qsizetype>(form.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  FormLoader loader(widget_of(parent));
  QWidget* top = loader.load(&buffer, widget_of(parent));
  auto* dialog = qobject_cast<BridgeDialog*>(top);
  if (dialog == nullptr || loader.failed()) {
    delete top;
    return 0;
  }
  // A top-level dialog with a parent stays a window of its own above it.
  dialog->setWindowFlags(dialog->windowFlags() | Qt::Dialog);
  dialog->set_procedure(proc);
  for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
    bool numbered = false;
    const int id = button->property("controlId").toInt(&numbered);
    if (!numbered) continue;
    QObject::connect(button, &QAbstractButton::clicked, dialog, [dialog, button, id] {
      host().send_message(dialog->handle(), WM_COMMAND, command(id, BN_CLICKED),
                          static_cast<LPARAM>(handle_of(button)));
    });
  }
  const HWND handle = dialog->handle();
  host().send_message(handle, WM_INITDIALOG, 0, param);
  return binding_of(handle) != nullptr ? handle : 0;  // the procedure may have destroyed it
}

HWND enclosing_dialog(const QWidget* widget) {
  for (const QWidget* w = widget != nullptr ? widget->parentWidget() : nullptr; w != nullptr;
       w = w->parentWidget()) {
    if (const auto* dialog = qobject_cast<const BridgeDialog*>(w)) return dialog->handle();
  }
  return 0;
}

}  // namespace merovan::desktop::widgets
