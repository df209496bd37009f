// The shared library exports the library's operations under their C++ names and nothing of its
// internals (platform layer, standard library instantiations, SQLite).
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

// Every public header compiles for an outside user.
#include "merovan/bstr.h"
#include "merovan/download.h"
#include "merovan/connection.h"
#include "merovan/coinstaller.h"
#include "merovan/discovery.h"
#include "merovan/errors.h"
#include "merovan/frame.h"
#include "merovan/hresult.h"
#include "merovan/interface.h"
#include "merovan/interface_record.h"
#include "merovan/log.h"
#include "merovan/notify.h"
#include "merovan/settings.h"
#include "merovan/sharing.h"
#include "merovan/settings_store.h"
#include "merovan/window_utils.h"

namespace {

std::set<std::string> exported_symbols() {
  const std::string command = std::string("nm -D --defined-only ") + MEROVAN_LIBRARY_PATH;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::set<std::string> names;
  if (!pipe) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    names.insert(text.substr(text.rfind(' ') + 1));
  }
  return names;
}

// The foundation's exports, with their C++ (mangled) names.
const char* const kFoundationExports[] = {
    "_Z8limp_lenPK8limp_msg",
    "_Z11limp_verifyPK8limp_msg",
    "_Z10limp_buildP8limp_msgPK8limp_hdrPKvm",
    "_Z9QueueSizeP8tagQUEUE",
    "_Z10OffsetByteP8tagQUEUEPhj",
    "_Z12RemovePrefixP8tagQUEUEPhj",
    "_Z11QueueAppendP8tagQUEUEPKhj",
    "_Z12SetVerbosityi",
    "_Z8WriteLogiPKDsz",
    "_Z9SERVERLOGPKDsz",
    "_Z15SetLastMVWErrorPvj",
    "_Z15GetLastMVWErrorPv",
    "_Z15GetLastMVWErrorv",
    "_Z25LookupMVWErrorDescriptionjPPDs",
    // Interfaces, the notification chain, the receive path and interface settings.
    "_Z13InterfaceOpenmP9tagMVINTF",
    "_Z14InterfaceCloseP9tagMVINTF",
    "_Z16InterfaceSendRawP9tagMVINTFPKhj",
    "_Z13InterfaceSendP9tagMVINTFPK8limp_msg",
    "_Z21InterfaceSendBlockingP9tagMVINTFPK8limp_msg",
    "_Z24InterfaceReceiveBlockingP9tagMVINTFj",
    "_Z18InterfaceProxyWrapP9tagMVINTFS0_",
    "_Z23WaitInterfaceQueueEmptyP9tagMVINTFj",
    "_Z23SetProcessBytesCallbackP9tagMVINTFPFvPvE",
    "_Z14NotifyRedirectP9tagMVINTFm",
    "_Z8DoNotifyP9tagMVINTFP19tag_INTERFACENOTIFYPK8limp_msg",
    "_Z17NotifyPassthroughP9tagMVINTFPvPK8limp_msg",
    "_Z17EndNotifyRedirectP9tagMVINTFPv",
    "_Z21SaveInterfaceSettingsPK9tagMVINTF",
    "_Z21LoadInterfaceSettingsP9tagMVINTF",
    // Connections, under their plain names, and the sharing of lines between processes.
    "OpenMerovanConnection",
    "CloseMerovanConnection",
    "SendToMerovan",
    "ReceiveFromMerovan",
    "ResetMerovan",
    "WrapMerovanConnection",
    "UnwrapMerovanConnection",
    "_Z17IsCopyDataMessagej",
    "_Z21HandleCopyDataMessagemjmlP9tagMVINTF",
    // Downloads: DownloadToMerovan under its plain name.
    "DownloadToMerovan",
    "_Z10GetIMPInfoPKDsP10tagIMPINFO",
    "_Z17NewDownloadBinaryPvPKDs",
    "_Z19NewDownloadProtocolPvPKDs",
    "_Z21NewDownloadControllerPvPKDs",
    "_Z27SetDownloadProgressCallbackPFvP9tagMVINTFiiPvES1_",
    // Registry keys, the settings store and the window helpers.
    "_Z10Edit_ScanfmPKDsz",
    "_Z10GetDlgItemmi",
    "_Z10RegDelnodeP6HKEY__PKDs",
    "_Z11Edit_PrintfmPKDsz",
    "_Z11RegCloseKeyP6HKEY__",
    "_Z12LoadPropertyPKDsPjPvj",
    "_Z12PostMessageWmjml",
    "_Z12SavePropertyPKDsjPKvj",
    "_Z12SendMessageWmjml",
    "_Z12ShowChildrenmPK4RECTi",
    "_Z13DestroyWindowm",
    "_Z13LoadWindowPosmm",
    "_Z13RegDeleteKeyWP6HKEY__PKDs",
    "_Z13RegOpenKeyExWP6HKEY__PKDsjjPS0_",
    "_Z13SaveWindowPosmm",
    "_Z14DeleteSettingsv",
    "_Z14ExportSettingsPKDs",
    "_Z14OpenMerovanKeyPj",
    "_Z14RegSetValueExWP6HKEY__PKDsjjPKhj",
    "_Z15LinkStampWindowmiPKDsi",
    "_Z15LoadLastMessagePKDsPvj",
    "_Z15RegCreateKeyExWP6HKEY__PKDsjPDsjjPKvPS0_Pj",
    "_Z15RegDeleteValueWP6HKEY__PKDs",
    "_Z15SaveLastMessagePKDsPKvj",
    "_Z16RegQueryValueExWP6HKEY__PKDsPjS3_PhS3_",
    "_Z16SelectByItemDatamj",
    "_Z16WidgetFromWindowm",
    "_Z16WindowFromWidgetP7QWidget",
    "_Z17CreateSavedDialogPvPKDsmPFlmjmlEm",
    "_Z17GetSavedWindowPosPKDsmP15WINDOWPLACEMENT",
    "_Z18LoadStringPropertyPKDsPDsj",
    "_Z18SaveStringPropertyPKDsS0_",
    "_Z19FitWindowToContentsm",
    "_Z20EnumChildFindAndMoveml",
    "_Z20ShowInternalSiblingsmim",
    "_Z22CreateSavedDialogParamPvPKDsmPFlmjmlElm",
    "_Z22EnableInternalSiblingsmim",
    "_Z22RegisterCustomControlsPv",
    "_Z24LoadLastMessageByChannelPKDs7CHANNELPvj",
    "_Z24PopulateComboBoxFromEnumimPKDs",
    "_Z24SaveLastMessageByChannelPKDs7CHANNELPKvj",
    "_Z27LoadProtectedStringPropertyPKDsPDsj",
    "_Z27SaveProtectedStringPropertyPKDsS0_",
    "_Z29ComboBox_GetSelectionItemDatam",
    "_Z7IsVistav",
    // The co-installer entry and network discovery.
    "CoDeviceInstall",
    "_Z24DiscoverNetworkMerovansWP14tagMVDISCINFOWPj",
    "_Z24DiscoverNetworkMerovansAP14tagMVDISCINFOAPj",
};

TEST(Exports, FoundationOperationsAreExportedAndResolve) {
  const std::set<std::string> names = exported_symbols();
  ASSERT_FALSE(names.empty()) << "nm found no symbols in " << MEROVAN_LIBRARY_PATH;
  void* library = dlopen(MEROVAN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : kFoundationExports) {
    EXPECT_TRUE(names.count(name)) << name;
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  // A call through the loaded library: the version query header has length 4.
  using LimpLen = std::size_t (*)(const limp_msg*);
  auto len = reinterpret_cast<LimpLen>(dlsym(library, "_Z8limp_lenPK8limp_msg"));
  const BYTE frame[12] = {0x21, 0, 2, 0xFF, 0, 4, 0x7E, 0x5C, 8, 0, 0, 0};
  ASSERT_NE(len, nullptr);
  EXPECT_EQ(len(reinterpret_cast<const limp_msg*>(frame)), 12u);
  dlclose(library);
}

TEST(Exports, NothingInternalIsVisible) {
  for (const std::string& name : exported_symbols()) {
    // Exports are plain C names or C++ names of global functions: no namespaced symbols
    // (_ZN...), type information or virtual tables (_ZT...), guards or local statics.
    const bool internal = name.rfind("_ZN", 0) == 0 || name.rfind("_ZT", 0) == 0 ||
                          name.rfind("_ZGV", 0) == 0 || name.rfind("_ZZ", 0) == 0 ||
                          name.rfind("_ZSt", 0) == 0 || name.rfind("sqlite3", 0) == 0;
    EXPECT_FALSE(internal) << name;
  }
}

}  // namespace
