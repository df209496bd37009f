// The fixed tables of the device family: the identifier patterns that the enumeration asks
// for, the product families whose members are one physical device, and the layout of the
// functions of composite devices.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "merovan/win_types.h"

namespace merovan::coinstaller {

// The 29 patterns of the enumeration, in order.
const std::vector<std::string>& EnumerationPatterns();

inline constexpr char kPcCardEnumerator[] = "PCMCIA\\Kelderan_Company-Merovan3000-94B5";
inline constexpr char kPciPattern[] = "PCI\\Ven_10b2&Dev_3000";

// The kinds in which a device of the given USB kind (0-23, 0xFC, 0xFD) is looked for, in order;
// the kind itself first.
std::vector<DWORD> SiblingSearchOrder(DWORD kind);

// True for the kinds of USB devices (0-23, 0xFC, 0xFD).
bool IsUsbKind(DWORD kind);

// The function (InterfaceKind) of function number `function` of a composite device of the
// kind: 0 (DEFAULT) for numbers and kinds without one.
DWORD CompositeFunctionKind(DWORD kind, int function);

// The function of a node without a function number: NETWORK, SERIALHOST or kNoFunction.
DWORD SingleNodeKind(DWORD kind);

// Kinds whose device node is itself the network function (FindNetworkInterfaceDeviceId).
bool IsSingleFunctionNetworkKind(DWORD kind);

}  // namespace merovan::coinstaller
