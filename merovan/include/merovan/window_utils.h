// Window and control helpers of the desktop programs and protocol plug-ins, and the windows they
// work on.
//
// Windows are Qt widgets named by the library's 64-bit window handles: WindowFromWidget gives a
// widget its handle (the same one for its whole life) and WidgetFromWindow finds the widget
// again. Messages sent or posted to a handle are handled on the thread of the widget's
// QApplication, served from its event loop. The helpers work once a QApplication exists; they
// load the library's widget module (libMerovanWidgets.so beside the library) on first use, so a
// program that never calls them never loads Qt. Without a QApplication or without the module
// they do nothing and report failure (null, 0, -1 or FALSE).
//
// The slider control "MVSliderText" (registered by RegisterCustomControls) couples a trackbar
// with a value edit box and two range labels. It takes the messages below, and notifies its
// parent with WM_HSCROLL (lParam the slider) and with its Qt signal scroll(int code, int position).
// It shows and reads numbers in the C locale (a point before the decimals) whatever locale the
// process has. A range with an end that is not a finite number or a minimum above the maximum,
// and a step that is not a positive finite number, are refused (the slider keeps its state);
// positions beyond the 32-bit range are held at its ends.
#pragma once

#include <cstdint>
#include <cstring>

#include "merovan/api.h"
#include "merovan/win_types.h"
#include "merovan/window_placement.h"

class QWidget;

// A loaded module whose resources hold dialog forms: a handle of dlopen, or null for the host
// program itself.
using HINSTANCE = void*;
// A dialog procedure: non-zero when it handled the message.
using DLGPROC = LRESULT (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_INITDIALOG = 0x0110;  // lParam: the initialisation parameter
inline constexpr UINT WM_COMMAND = 0x0111;     // wParam: id | (code << 16); lParam: the control
inline constexpr UINT WM_HSCROLL = 0x0114;     // lParam: the slider
inline constexpr UINT BN_CLICKED = 0;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Messages of the slider control.
inline constexpr UINT TBM_GETPOS = 0x400;    // the trackbar position
inline constexpr UINT TBM_SETPOS = 0x405;    // wParam redraw, lParam position
inline constexpr UINT SLM_SETRANGE = 0x406;  // wParam minimum, lParam maximum (MVFloatParam)
inline constexpr UINT SLM_SETSTEP = 0x417;   // lParam step (MVFloatParam)

// The slider's scroll codes, in the low word of WM_HSCROLL's wParam; for TB_THUMBPOSITION and
// TB_THUMBTRACK the high word holds the trackbar position. Code 0 also tells of a typed value.
// An action of the user (a key, a click, a drag of the thumb) ends with TB_ENDTRACK, a drag
// with TB_THUMBPOSITION before it.
inline constexpr int TB_LINEUP = 0;
inline constexpr int TB_LINEDOWN = 1;
inline constexpr int TB_PAGEUP = 2;
inline constexpr int TB_PAGEDOWN = 3;
inline constexpr int TB_THUMBPOSITION = 4;
inline constexpr int TB_THUMBTRACK = 5;
inline constexpr int TB_TOP = 6;
inline constexpr int TB_BOTTOM = 7;
inline constexpr int TB_ENDTRACK = 8;

// A 32-bit float in the low bits of a message parameter, as SLM_SETRANGE and SLM_SETSTEP take it.
inline std::uint64_t MVFloatParam(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// What EnumChildFindAndMove receives through its second argument.
struct MVMOVEREQUEST {
  HWND hwndParent;
  RECT rcArea;  // in the parent's client coordinates
  LONG dy;      // vertical offset
};
static_assert(sizeof(MVMOVEREQUEST) == 32);

// Registers the slider control "MVSliderText", so that dialog forms may use it.
MEROVAN_API void RegisterCustomControls(HINSTANCE instance);
// Enables (or disables) / shows with cmd the windows that follow frame among its siblings while
// they lie inside frame's rectangle, except skip.
MEROVAN_API void EnableInternalSiblings(HWND frame, BOOL enable, HWND skip);
MEROVAN_API void ShowInternalSiblings(HWND frame, int cmd, HWND skip);
// Shows with cmd every child of parent that lies inside rect (parent's client coordinates).
MEROVAN_API void ShowChildren(HWND parent, const RECT* rect, int cmd);
// A callback of a child enumeration: moves child down by the request's offset when it lies
// inside the request's area. Always TRUE.
MEROVAN_API BOOL EnumChildFindAndMove(HWND child, LPARAM request);
// Changes the window's height so that the space below its lowest child equals the space above
// its highest one.
MEROVAN_API void FitWindowToContents(HWND window);
// Fills the combo box with the entries of the enumeration of protocol's schema: each entry's
// name, with its value as item data. The number of items added.
MEROVAN_API DWORD PopulateComboBoxFromEnum(int protocol, HWND combo, const char16_t* name);
// Selects the first item whose data is data; its index, or -1 (selection unchanged).
MEROVAN_API int SelectByItemData(HWND combo, DWORD data);
// The data of the first item beginning with the combo box's text (case-insensitive); -1 when none.
MEROVAN_API DWORD ComboBox_GetSelectionItemData(HWND combo);
// Creates the modeless dialog of the Qt Designer form that instance carries under the resource
// name templateName (type DIALOG, see cmake/EmbedResource.cmake), restores its placement with
// LoadWindowPos(reference, dialog) and shows it. proc receives WM_INITDIALOG (with param), then
// WM_COMMAND, WM_HSCROLL, WM_CLOSE and WM_DESTROY. Null (after the message box "Failed to create
// dialog") when the form cannot be created.
MEROVAN_API HWND CreateSavedDialog(HINSTANCE instance, const char16_t* templateName, HWND parent,
                                   DLGPROC proc, HWND reference);
MEROVAN_API HWND CreateSavedDialogParam(HINSTANCE instance, const char16_t* templateName,
                                        HWND parent, DLGPROC proc, LPARAM param, HWND reference);
// Appends " (<address>; [TCP; |UDP; ]Channel <1|2>)" to the window's title.
MEROVAN_API void LinkStampWindow(HWND window, int transport, const char16_t* address, int channel);
// Sets the window's text from a format (the library's wide printf rules, 255 units at most).
MEROVAN_API BOOL Edit_Printf(HWND window, const char16_t* format, ...);
// Reads the window's text with a scanf format (%s and %c store UTF-16, %S code-page text).
MEROVAN_API BOOL Edit_Scanf(HWND window, const char16_t* format, ...);
// TRUE: the desktop offers everything the newer window features need.
MEROVAN_API BOOL IsVista();

// The handle of a widget (given on first use, kept for its life), and the widget of a handle
// (null when it names none, or no longer).
MEROVAN_API HWND WindowFromWidget(QWidget* widget);
MEROVAN_API QWidget* WidgetFromWindow(HWND window);
// The descendant of dialog whose integer property "controlId" is id; 0 when none.
MEROVAN_API HWND GetDlgItem(HWND dialog, int id);
// Messages to a window, as the system's message calls: a send waits for the result (0 when
// the window does not exist); a post queues and returns at once.
MEROVAN_API LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
MEROVAN_API BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Destroys a window of the calling thread (a dialog: its widget goes with it).
MEROVAN_API BOOL DestroyWindow(HWND window);
