// The window and control helpers. What needs a widget goes to the widget module; titles,
// formats and schema enumerations are worked out here.
#include "merovan/window_utils.h"

#include <cstdarg>
#include <string>
#include <vector>

#include "merovan/desktop/wide_scan.h"
#include "merovan/desktop/widget_module.h"
#include "merovan/link/wide_format.h"
#include "merovan/link/wide_text.h"
#include "merovan/link/xml_document.h"
#include "merovan/platform/msgbox.h"
#include "merovan/platform/resource.h"
#include "merovan/protocol.h"
#include "merovan/settings_store.h"

namespace merovan::desktop {
namespace {

namespace pf = merovan::platform;

constexpr std::size_t kStampTitleUnits = 255;
// The size of the query buffer, counting its terminator; format_wide returns the length it needed,
// so a result at or above 64 means the query was cut.
constexpr std::size_t kEnumQueryUnits = 64;
// Edit_Printf writes at most 255 units plus the terminator, and Edit_Scanf reads the same number
// of units.
constexpr std::size_t kEditTextUnits = 256;
constexpr std::uint32_t kStopIcon = 0x10;

// The entries of the enumeration `name` of the protocol's schema, in document order.
std::vector<ComboEntry> enumeration_entries(int protocol, const char16_t* name) {
  // Every early return and the exception path give an empty list, so callers cannot tell an
  // unknown enumeration from a rejected name or query.
  std::vector<ComboEntry> entries;
  // The protocol is narrowed to a byte, so values wrap: 257 looks up protocol 1.
  IXMLDOMDocument2Ptr doc = LookupProtocolXMLDocument(static_cast<BYTE>(protocol));
  if (!doc) return entries;
  // A name holding the quote would change what the query asks; it names no enumeration.
  if (link::wide_view(name).find(u'"') != std::u16string_view::npos) return entries;
  char16_t query[kEnumQueryUnits];
  // A query cut to its buffer would ask something else (a cut "/entry" selects the enumeration
  // itself): such a name gives no entries.
  if (link::format_wide(query, kEnumQueryUnits, u"//enum[@name = \"%s\"]/entry", name) >=
      kEnumQueryUnits)
    return entries;
  try {
    const pugi::xpath_node_set nodes =
        doc.data()->doc.select_nodes(link::utf16_to_utf8(query).c_str());
    // Each matched node gives one entry, in the order of the node set. The results of both
    // attribute reads go unchecked, and text and value start empty and 0.
    for (const pugi::xpath_node& node : nodes) {
      IXMLDOMNodePtr entry = xml::MakeNode(doc.data(), node);
      char16_t text[256] = {};
      XMLNodeGetAttributeText(entry, u"name", text, sizeof text);
      std::uint32_t value = 0;
      XMLNodeGetAttributeValue(entry, u"value", &value);
      entries.push_back({text, value});
    }
  } catch (const pugi::xpath_exception&) {
    // An error raised part-way through drops the entries gathered so far, so a caller gets either
    // the full list or nothing.
    entries.clear();
  }
  return entries;
}

// Empty when there is no backend; the result of the read is not checked.
std::u16string window_text(HWND window) {
  std::u16string text;
  if (WidgetBackend* backend = widget_backend()) backend->window_text(window, text);
  return text;
}

// Every failure shows the same message box and returns 0: no backend, a backend that is not ready,
// a null name, a missing DIALOG resource, or a failed creation.
HWND create_saved_dialog(HINSTANCE instance, const char16_t* name, HWND parent, DLGPROC proc,
                         LPARAM param, HWND reference) {
  HWND dialog = 0;
  if (WidgetBackend* backend = widget_backend(); backend != nullptr && backend->ready()) {
    const auto form = name == nullptr ? std::span<const std::uint8_t>()
                                      : pf::FindModuleResource(
                                            instance, "DIALOG",
                                            link::utf16_to_utf8(link::wide_view(name)));
    if (!form.empty()) dialog = backend->create_dialog(form, parent, proc, param);
    if (dialog != 0) {
      // This runs before the dialog is shown, so the window moves while still hidden. Its result
      // is ignored, so a dialog with no saved or centred position is still shown where it was
      // made.
      LoadWindowPos(reference, dialog);
      backend->show_window(dialog, SW_SHOW);
      return dialog;
    }
  }
  pf::ShowMessageBox(0, u"Failed to create dialog", u"MerovanWin", kStopIcon);
  return 0;
}

}  // namespace
}  // namespace merovan::desktop

namespace desktop = merovan::desktop;

void RegisterCustomControls(HINSTANCE) {
  if (desktop::WidgetBackend* backend = desktop::widget_backend())
    backend->register_custom_controls();
}

void EnableInternalSiblings(HWND frame, BOOL enable, HWND skip) {
  if (desktop::WidgetBackend* backend = desktop::widget_backend())
    backend->enable_internal_siblings(frame, enable != FALSE, skip);
}

void ShowInternalSiblings(HWND frame, int cmd, HWND skip) {
  if (desktop::WidgetBackend* backend = desktop::widget_backend())
    backend->show_internal_siblings(frame, cmd, skip);
}

// A null rectangle does nothing, before the backend is even asked.
void ShowChildren(HWND parent, const RECT* rect, int cmd) {
  if (rect == nullptr) return;
  if (desktop::WidgetBackend* backend = desktop::widget_backend())
    backend->show_children(parent, *rect, cmd);
}

// Always returns TRUE, so an enumeration that calls it goes on through every child. A null request
// is skipped.
BOOL EnumChildFindAndMove(HWND child, LPARAM request) {
  const auto* move = reinterpret_cast<const MVMOVEREQUEST*>(request);
  if (move == nullptr) return TRUE;
  if (desktop::WidgetBackend* backend = desktop::widget_backend())
    backend->find_and_move(child, *move);
  return TRUE;
}

void FitWindowToContents(HWND window) {
  if (desktop::WidgetBackend* backend = desktop::widget_backend())
    backend->fit_window_to_contents(window);
}

// Returns the entry count after a successful fill, so an empty enumeration and a failure both give
// 0. A null name still fills the box with no entries.
DWORD PopulateComboBoxFromEnum(int protocol, HWND combo, const char16_t* name) {
  if (combo == 0) return 0;
  desktop::WidgetBackend* backend = desktop::widget_backend();
  if (backend == nullptr) return 0;
  const std::vector<desktop::ComboEntry> entries =
      name == nullptr ? std::vector<desktop::ComboEntry>()
                      : desktop::enumeration_entries(protocol, name);
  return backend->fill_combo_box(combo, entries) ? static_cast<DWORD>(entries.size()) : 0;
}

int SelectByItemData(HWND combo, DWORD data) {
  desktop::WidgetBackend* backend = desktop::widget_backend();
  // Returns -1 without a backend.
  return backend != nullptr ? backend->select_by_item_data(combo, data) : -1;
}

DWORD ComboBox_GetSelectionItemData(HWND combo) {
  desktop::WidgetBackend* backend = desktop::widget_backend();
  // Returns 0xFFFFFFFF without a backend.
  return backend != nullptr ? backend->selection_item_data(combo) : static_cast<DWORD>(-1);
}

HWND CreateSavedDialog(HINSTANCE instance, const char16_t* templateName, HWND parent, DLGPROC proc,
                       HWND reference) {
  return desktop::create_saved_dialog(instance, templateName, parent, proc, 0, reference);
}

HWND CreateSavedDialogParam(HINSTANCE instance, const char16_t* templateName, HWND parent,
                            DLGPROC proc, LPARAM param, HWND reference) {
  return desktop::create_saved_dialog(instance, templateName, parent, proc, param, reference);
}

void LinkStampWindow(HWND window, int transport, const char16_t* address, int channel) {
  desktop::WidgetBackend* backend = desktop::widget_backend();
  if (backend == nullptr) return;
  std::u16string title = desktop::window_text(window);
  // The title is cut first so that most of the stamp fits within the same limit.
  if (title.size() > desktop::kStampTitleUnits) title.resize(desktop::kStampTitleUnits);
  title += u" (";
  title += merovan::link::wide_view(address);
  title += u"; ";
  if (transport == MVINTF_TCP) title += u"TCP; ";
  if (transport == MVINTF_UDP) title += u"UDP; ";
  title += channel != 0 ? u"Channel 2)" : u"Channel 1)";
  // A long title or address can still lose the end of the stamp, including its closing
  // parenthesis.
  if (title.size() > desktop::kStampTitleUnits) title.resize(desktop::kStampTitleUnits);
  backend->set_window_text(window, title);
}

// The text is formatted into a 256-unit buffer. TRUE is returned even when there is no backend to
// set it.
BOOL Edit_Printf(HWND window, const char16_t* format, ...) {
  char16_t text[desktop::kEditTextUnits];
  va_list args;
  va_start(args, format);
  merovan::link::vformat_wide(text, desktop::kEditTextUnits, format, args);
  va_end(args);
  if (desktop::WidgetBackend* backend = desktop::widget_backend())
    backend->set_window_text(window, text);
  return TRUE;
}

BOOL Edit_Scanf(HWND window, const char16_t* format, ...) {
  std::u16string text = desktop::window_text(window);
  // At most 255 units are scanned, matching what Edit_Printf can write. TRUE is returned whatever
  // the scan matched.
  if (text.size() > desktop::kEditTextUnits - 1) text.resize(desktop::kEditTextUnits - 1);
  va_list args;
  va_start(args, format);
  desktop::vscan_wide(text.c_str(), format, args);
  va_end(args);
  return TRUE;
}

// Always TRUE, so callers always take the branch meant for that platform level.
BOOL IsVista() { return TRUE; }

HWND WindowFromWidget(QWidget* widget) {
  // A null widget gives 0 without asking the backend, just as a 0 window gives null below.
  desktop::WidgetBackend* backend = widget == nullptr ? nullptr : desktop::widget_backend();
  return backend != nullptr ? backend->window_from_widget(widget) : 0;
}

QWidget* WidgetFromWindow(HWND window) {
  desktop::WidgetBackend* backend = window == 0 ? nullptr : desktop::widget_backend();
  return backend != nullptr ? backend->widget_from_window(window) : nullptr;
}

HWND GetDlgItem(HWND dialog, int id) {
  desktop::WidgetBackend* backend = desktop::widget_backend();
  return backend != nullptr ? backend->dialog_item(dialog, id) : 0;
}

// These three calls go to the platform layer rather than the widget backend, so they work even
// when no backend is loaded.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return merovan::platform::send_message(window, message, wParam, lParam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return merovan::platform::post_message(window, message, wParam, lParam) ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND window) {
  return merovan::platform::destroy_window(window) ? TRUE : FALSE;
}
