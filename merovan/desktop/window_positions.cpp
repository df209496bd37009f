// Saved dialog placements: where each dialog was, relative to its reference window, at the
// pixel density it was saved at.
#include <cstring>
#include <vector>

#include "merovan/desktop/settings_store.h"
#include "merovan/desktop/widget_module.h"
#include "merovan/link/wide_text.h"
#include "merovan/settings_store.h"

namespace merovan::desktop {
namespace {

namespace reg = merovan::platform::registry;

constexpr std::size_t kTitleUnits = 511;

struct Centre {
  LONG x;
  LONG y;
};

// Integer halves of the summed edges, truncated toward zero: left 100 and right 301 give x = 401 /
// 2 = 200.
Centre centre_of(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Moves the rectangle while keeping its size. Saving subtracts the reference window's centre, so
// the stored rectangle is relative to it; loading adds the centre back.
void shift(RECT& r, LONG dx, LONG dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
}

// The reference window's normal rectangle; false without a reference or its placement.
bool reference_rect(WidgetBackend& backend, HWND reference, RECT& rect) {
  // The length must be set before the backend fills the structure. rcNormalPosition is the
  // restored rectangle, which is used whatever state the reference window is in.
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (reference == 0 || !backend.get_placement(reference, placement)) return false;
  rect = placement.rcNormalPosition;
  return true;
}

// The dialog name of a window's title; false when the window has none to give.
bool window_dialog_name(WidgetBackend& backend, HWND window, std::u16string& name) {
  std::u16string title;
  if (!backend.window_text(window, title)) return false;
  // Titles are cut to 511 units before dialog_name derives the key name, so two titles that differ
  // only past that point share one saved placement.
  if (title.size() > kTitleUnits) title.resize(kTitleUnits);
  name = dialog_name(title);
  return true;
}

// Stores the 11 fields as 32-bit little-endian values, 44 bytes in all, whatever the host's byte
// order or the structure's padding. For example, 0x01020304 is stored as 04 03 02 01.
std::vector<std::uint8_t> placement_bytes(const WINDOWPLACEMENT& p) {
  const std::int32_t fields[11] = {
      static_cast<std::int32_t>(p.length), static_cast<std::int32_t>(p.flags),
      static_cast<std::int32_t>(p.showCmd), p.ptMinPosition.x, p.ptMinPosition.y,
      p.ptMaxPosition.x, p.ptMaxPosition.y, p.rcNormalPosition.left, p.rcNormalPosition.top,
      p.rcNormalPosition.right, p.rcNormalPosition.bottom};
  std::vector<std::uint8_t> bytes;
  for (std::int32_t f : fields) {
    const auto v = static_cast<std::uint32_t>(f);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return bytes;
}

// The inverse of placement_bytes. It reads 44 bytes without checking their count, so the caller
// must pass at least that many; saved_window_pos passes exactly 44.
WINDOWPLACEMENT placement_of(const std::vector<std::uint8_t>& bytes) {
  std::int32_t f[11];
  for (int i = 0; i < 11; ++i) {
    std::uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= static_cast<std::uint32_t>(bytes[4 * i + b]) << (8 * b);
    f[i] = static_cast<std::int32_t>(v);
  }
  WINDOWPLACEMENT p{};
  p.length = static_cast<UINT>(f[0]);
  p.flags = static_cast<UINT>(f[1]);
  p.showCmd = static_cast<UINT>(f[2]);
  p.ptMinPosition = {f[3], f[4]};
  p.ptMaxPosition = {f[5], f[6]};
  p.rcNormalPosition = {f[7], f[8], f[9], f[10]};
  return p;
}

BOOL saved_window_pos(WidgetBackend& backend, std::u16string_view name, HWND reference,
                      WINDOWPLACEMENT* placement) {
  // The output is written only after every check has passed, so a FALSE return leaves *placement
  // as the caller gave it.
  if (placement == nullptr) return FALSE;
  const reg::Key key = dialog_key(name);
  std::uint32_t dpi = 0;
  if (!key || reg::get_dword(key, "DPI", dpi) != reg::kOk ||
      static_cast<int>(dpi) != backend.screen_dpi())
    return FALSE;  // saved at another pixel density: ignored
  std::vector<std::uint8_t> bytes;
  // Only a blob of exactly 11 × 4 bytes is accepted; any other size counts as no saved placement.
  if (reg::get_binary(key, "Placement", bytes) != reg::kOk || bytes.size() != 44) return FALSE;
  *placement = placement_of(bytes);
  placement->showCmd = SW_HIDE;  // applying it moves the window without showing it
  RECT ref{};
  // Without a reference window, the stored rectangle is used as it stands. With one, the centre is
  // added back: a stored (-150,-100,150,100) with centre (400,300) becomes (250,200,550,400).
  if (reference_rect(backend, reference, ref)) {
    const Centre c = centre_of(ref);
    shift(placement->rcNormalPosition, c.x, c.y);
  }
  // A negative top edge moves the whole rectangle down to 0 and keeps its height: top -30, bottom
  // 170 becomes 0, 200.
  if (placement->rcNormalPosition.top < 0)
    shift(placement->rcNormalPosition, 0, -placement->rcNormalPosition.top);
  return TRUE;
}

}  // namespace
}  // namespace merovan::desktop

namespace desktop = merovan::desktop;
namespace reg = merovan::platform::registry;

// Records the dialog's normal rectangle relative to the reference window's centre, together with
// the current screen DPI. Loading checks that DPI value first.
HRESULT SaveWindowPos(HWND reference, HWND dialog) {
  desktop::WidgetBackend* backend = desktop::widget_backend();
  std::u16string name;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (backend == nullptr || !desktop::window_dialog_name(*backend, dialog, name) ||
      !backend->get_placement(dialog, placement))
    return E_FAIL;
  const reg::Key key = desktop::dialog_key(name);
  // A key that cannot be opened is reported through write_failed, like a failed value write, and
  // not as E_FAIL.
  if (!key) return desktop::write_failed();
  RECT ref{};
  if (desktop::reference_rect(*backend, reference, ref)) {
    const desktop::Centre c = desktop::centre_of(ref);
    desktop::shift(placement.rcNormalPosition, -c.x, -c.y);
  }
  const std::vector<std::uint8_t> bytes = desktop::placement_bytes(placement);
  if (reg::set_binary(key, "Placement", bytes.data(), bytes.size()) != reg::kOk ||
      reg::set_dword(key, "DPI", static_cast<std::uint32_t>(backend->screen_dpi())) != reg::kOk)
    return desktop::write_failed();
  return S_OK;
}

// Looks the dialog up by the name given, not by a window's title. A placement that is returned
// always has showCmd set to SW_HIDE.
BOOL GetSavedWindowPos(const char16_t* dialog, HWND reference, WINDOWPLACEMENT* placement) {
  desktop::WidgetBackend* backend = desktop::widget_backend();
  if (backend == nullptr) return FALSE;
  return desktop::saved_window_pos(*backend, merovan::link::wide_view(dialog), reference,
                                   placement);
}

// Uses the saved placement when there is one for this DPI. Otherwise it centres the dialog over
// the reference window at its current size: reference (0,0,800,600) with a 200x100 dialog gives
// (300,250,500,350).
HRESULT LoadWindowPos(HWND reference, HWND dialog) {
  desktop::WidgetBackend* backend = desktop::widget_backend();
  std::u16string name;
  if (backend == nullptr || !desktop::window_dialog_name(*backend, dialog, name)) return E_FAIL;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (desktop::saved_window_pos(*backend, name, reference, &placement))
    return backend->set_placement(dialog, placement) ? S_OK : E_FAIL;
  RECT ref{};
  WINDOWPLACEMENT current{};
  current.length = sizeof current;
  // With no saved placement, a reference window is required; without one the dialog is left where
  // it is and E_FAIL is returned.
  if (!desktop::reference_rect(*backend, reference, ref) ||
      !backend->get_placement(dialog, current))
    return E_FAIL;
  const RECT& d = current.rcNormalPosition;
  const LONG width = d.right - d.left;
  const LONG height = d.bottom - d.top;
  // The minimum and maximum positions stay zero, from the value-initialised structure.
  placement.flags = 0;
  placement.showCmd = SW_SHOWNORMAL;
  placement.rcNormalPosition.left = ref.left + ((ref.right - ref.left) - width) / 2;
  placement.rcNormalPosition.top = ref.top + ((ref.bottom - ref.top) - height) / 2;
  placement.rcNormalPosition.right = placement.rcNormalPosition.left + width;
  placement.rcNormalPosition.bottom = placement.rcNormalPosition.top + height;
  return backend->set_placement(dialog, placement) ? S_OK : E_FAIL;
}
