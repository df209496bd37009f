// Dialogs made from Qt Designer forms, driven by a dialog procedure.
//
// The form's top widget becomes a BridgeDialog whatever its class. Its handle (class
// "MVDialog") passes every message to the dialog procedure; accepting the dialog (Enter, an OK
// button of a button box) sends WM_COMMAND IDOK, rejecting it (Esc, Cancel) WM_COMMAND IDCANCEL,
// closing its window WM_CLOSE, and a click on a button that carries an integer property
// "controlId" WM_COMMAND with that id and BN_CLICKED. As for the system's modeless dialogs, a
// WM_CLOSE that the procedure leaves alone becomes WM_COMMAND IDCANCEL, and the dialog goes
// only when the procedure destroys it (DestroyWindow). When the application quits, the dialog
// closes without a word to its procedure, so it never holds the application open.
#pragma once

#include <QDialog>

#include <cstdint>
#include <span>

#include "merovan/desktop/widgets/window_binding.h"

namespace merovan::desktop::widgets {

class BridgeDialog : public QDialog {
  Q_OBJECT

 public:
  explicit BridgeDialog(QWidget* parent);
  HWND handle() const;
  void set_procedure(DLGPROC proc);

  void accept() override;
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  WindowBinding* binding_;
};

// Loads the form and makes its dialog: WM_INITDIALOG with param has been sent when it returns.
// 0 when the form cannot be loaded (or uses a class that is not registered).
HWND create_dialog(std::span<const std::uint8_t> form, HWND parent, DLGPROC proc, LPARAM param);

// The handle of the nearest dialog that holds widget, or 0.
HWND enclosing_dialog(const QWidget* widget);

}  // namespace merovan::desktop::widgets
