// Saved serial line settings per interface address.
#include "merovan/desktop/interface_settings.h"

#include "merovan/desktop/registry_keys.h"
#include "merovan/desktop/settings_store.h"
#include "merovan/link/wide_text.h"
#include "merovan/platform/executable_path.h"
#include "merovan/settings.h"

namespace merovan::desktop {
namespace {

namespace reg = merovan::platform::registry;

// The interface key of a serial record; a key that is not open when the store refuses.
reg::Key interface_key(const tagMVINTF* intf) {
  // Opens the settings key and then creates or opens Interfaces\<address> under it. intf is read
  // without a null check, so callers pass only records that serial_record has accepted.
  reg::Key settings = open_settings_key(nullptr);
  reg::Key key;
  if (!settings) return key;
  const std::string path = "Interfaces\\" + link::utf16_to_utf8(link::wide_view(intf->address));
  if (reg::create_key(settings, path, key) != reg::kOk) return reg::Key{};
  return key;
}

// Only serial records have line settings to save or load; a null record counts as not serial.
bool serial_record(const tagMVINTF* intf) {
  return intf != nullptr && intf->transport == MVINTF_SERIAL;
}

}  // namespace

std::string program_name() {
  std::string path = platform::ExecutablePath();
  // With no '/' in the path the search gives npos, and npos + 1 wraps to 0, so the whole path is
  // kept. For example, /opt/bin/merovan.win.bin gives merovan.
  std::string name = path.substr(path.find_last_of('/') + 1);
  return name.substr(0, name.find('.'));
}

// The software key is opened first; a failure at either step returns a key that is not open.
reg::Key open_settings_key(reg::Disposition* disposition) {
  reg::Key software;
  reg::Key key;
  if (reg::create_key(hive_root(reg::Root::CurrentUser), "software", software) != reg::kOk)
    return key;
  if (reg::create_key(software, "Kelderan\\" + program_name(), key, disposition) != reg::kOk)
    return reg::Key{};
  return key;
}

}  // namespace merovan::desktop

// Hands the settings key over as a raw handle, which the caller releases with RegCloseKey.
// disposition is written only when the key opened.
HKEY OpenMerovanKey(DWORD* disposition) {
  merovan::platform::registry::Disposition how{};
  auto key = merovan::desktop::open_settings_key(&how);
  if (!key) return nullptr;
  if (disposition != nullptr) *disposition = static_cast<DWORD>(how);
  return merovan::desktop::handle_of(std::move(key));
}

HRESULT SaveInterfaceSettings(const tagMVINTF* intf) {
  namespace reg = merovan::platform::registry;
  namespace pf = merovan::platform;
  if (!merovan::desktop::serial_record(intf)) return E_INVALIDARG;
  reg::Key key = merovan::desktop::interface_key(intf);
  if (!key) return merovan::desktop::write_failed();
  const auto& s = intf->lineSettings;
  // The two flow-control fields collapse into one flag. It is 1 only when CTS output flow is on
  // and RTS is in handshake mode, and 0 for any other mix.
  const bool hardware = s.fOutxCtsFlow == 1 && s.fRtsControl == pf::kRtsControlHandshake;
  // The writes stop at the first failure, so values written before it stay stored.
  if (reg::set_dword(key, "DataRate", s.baudRate) != reg::kOk ||
      reg::set_dword(key, "Handshaking", hardware ? 1 : 0) != reg::kOk ||
      reg::set_dword(key, "Parity", s.parity) != reg::kOk ||
      reg::set_dword(key, "DataBits", s.byteSize) != reg::kOk)
    return merovan::desktop::write_failed();
  return S_OK;
}

HRESULT LoadInterfaceSettings(tagMVINTF* intf) {
  namespace reg = merovan::platform::registry;
  namespace pf = merovan::platform;
  if (!merovan::desktop::serial_record(intf)) return E_INVALIDARG;
  reg::Key key = merovan::desktop::interface_key(intf);
  if (!key) return E_FAIL;
  auto& s = intf->lineSettings;
  std::uint32_t value = 0;
  // Each field is set as soon as its value passes its check, so a failure part way returns E_FAIL
  // with the earlier fields already changed. Rates under 2400 are refused.
  if (reg::get_dword(key, "DataRate", value) != reg::kOk || value < 2400) return E_FAIL;
  s.baudRate = value;
  if (reg::get_dword(key, "Handshaking", value) != reg::kOk || value > 1) return E_FAIL;
  s.fOutxCtsFlow = value;
  // Handshaking 0 sets RTS back to plain enable, the inverse of the mapping used when saving.
  s.fRtsControl = value == 1 ? pf::kRtsControlHandshake : pf::kRtsControlEnable;
  if (reg::get_dword(key, "Parity", value) != reg::kOk) return E_FAIL;
  // Parity is taken without a range check and cut to its low 8 bits.
  s.parity = static_cast<std::uint8_t>(value);
  if (reg::get_dword(key, "DataBits", value) != reg::kOk || (value != 7 && value != 8))
    return E_FAIL;
  s.byteSize = static_cast<std::uint8_t>(value);
  return S_OK;
}
