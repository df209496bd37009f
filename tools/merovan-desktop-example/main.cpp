// merovan-desktop-example: one dialog that uses the library's window helpers, so that a person
// can see them work: the slider control, a combo box filled from an enumeration of the built-in
// message schema, a placement saved when the dialog closes and restored when it opens, and the
// link stamp in its title.
//
//   merovan-desktop-example                      show the dialog until it is closed
//   merovan-desktop-example --screenshot FILE    show it, save a picture of the screen region
//                                                where it is as FILE (PNG), and end
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <string>

#include "merovan/interface_record.h"
#include "merovan/message_box.h"
#include "merovan/message_parser.h"
#include "merovan/settings_store.h"
#include "merovan/window_utils.h"

namespace {

constexpr int kLevel = 10;
constexpr int kMessageClass = 11;
constexpr int kStatus = 12;
constexpr int kProtocolClass = 4;  // "Protocol" in the schema's MessageClass enumeration

HWND g_reference = 0;

int show_box(HWND owner, const char16_t* text, const char16_t* caption, std::uint32_t style) {
  QMessageBox box(style & 0x10 ? QMessageBox::Critical : QMessageBox::Warning,
                  QString::fromUtf16(caption), QString::fromUtf16(text), QMessageBox::Ok,
                  WidgetFromWindow(owner));
  box.exec();
  return 1;
}

void show_status(HWND dialog) {
  const HWND slider = GetDlgItem(dialog, kLevel);
  const LRESULT position = SendMessageW(slider, TBM_GETPOS, 0, 0);
  const DWORD messageClass = ComboBox_GetSelectionItemData(GetDlgItem(dialog, kMessageClass));
  // The title carries the link stamp; a display without a window manager shows no title bar.
  const QString title = WidgetFromWindow(dialog)->windowTitle();
  Edit_Printf(GetDlgItem(dialog, kStatus), u"%s\nTrackbar position %d, message class 0x%02X",
              reinterpret_cast<const char16_t*>(title.utf16()), static_cast<int>(position),
              static_cast<unsigned>(messageClass));
}

LRESULT link_dialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      const HWND combo = GetDlgItem(dialog, kMessageClass);
      PopulateComboBoxFromEnum(0, combo, u"MessageClass");
      SelectByItemData(combo, kProtocolClass);
      const HWND slider = GetDlgItem(dialog, kLevel);
      SendMessageW(slider, SLM_SETSTEP, 0, static_cast<LPARAM>(MVFloatParam(0.1f)));
      SendMessageW(slider, SLM_SETRANGE, MVFloatParam(0.0f), static_cast<LPARAM>(MVFloatParam(2.5f)));
      SendMessageW(slider, TBM_SETPOS, 1, 13);
      LinkStampWindow(dialog, MVINTF_TCP, u"127.0.0.1", 0);
      show_status(dialog);
      return 1;
    }
    case WM_HSCROLL:
      show_status(dialog);
      return 1;
    case WM_COMMAND:
      if ((wParam & 0xFFFF) == IDOK || (wParam & 0xFFFF) == IDCANCEL) {
        SaveWindowPos(g_reference, dialog);
        DestroyWindow(dialog);
        QCoreApplication::quit();
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const char* screenshot = nullptr;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--screenshot") == 0) screenshot = argv[i + 1];

  SetMessageBoxHook(show_box);
  InitMessageParser();
  RegisterCustomControls(nullptr);

  // The reference window the dialog's placement is kept relative to: the whole screen.
  QWidget reference;
  reference.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
  g_reference = WindowFromWidget(&reference);

  const HWND dialog = CreateSavedDialog(nullptr, u"LINKDIALOG", 0, link_dialog, g_reference);
  if (dialog == 0) return 1;

  if (screenshot != nullptr) {
    QTimer::singleShot(1500, [dialog, screenshot] {
      QWidget* widget = WidgetFromWindow(dialog);
      const QRect area = widget->frameGeometry().adjusted(-12, -12, 12, 12);
      const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(
          0, area.x(), area.y(), area.width(), area.height());
      const bool saved = picture.save(QString::fromLocal8Bit(screenshot), "PNG");
      std::printf("%s %s\n", saved ? "saved" : "could not save", screenshot);
      QCoreApplication::exit(saved ? 0 : 1);
    });
  }
  return app.exec();
}
