// The log lines of the co-installer, each with the level it is written at (trace log, see
// merovan/log.h). Level 3 marks the entry into a routine, level 5 details and failures.
#pragma once

namespace merovan::coinstaller::texts {

// Passed as WriteLog's first argument; GetConnectedMerovans writes kGetConnectedMerovans at this
// level before anything else.
inline constexpr int kEntry = 3;
// Every line written in broadcast_find.cpp uses this level, progress and refusals alike.
inline constexpr int kDetail = 5;

// Device enumeration and addressing.
inline constexpr char16_t kGetConnectedMerovans[] = u"GetConnectedMerovans()";
inline constexpr char16_t kGetMerovanInterfaceAddress[] = u"GetMerovanInterfaceAddress(%08x, %s)";
inline constexpr char16_t kGetNetworkAdapterInstanceGuid[] = u"GetNetworkAdapterInstanceGuid(%s)";
inline constexpr char16_t kAlsoFailedBroadQuery[] = u"Also failed broad class query (%08x)";
// Written to the debugger output, not the log.
inline constexpr char kAddressConverted[] = "Address converted: %s -> %s\n";

// Network adapter configuration.
inline constexpr char16_t kConfigureNetworkAdapter[] = u"ConfigureNetworkAdapter(%s, %s, %s)";
inline constexpr char16_t kNoAccessToLock[] =
    u"Did not have access to lock netcfg for modification";
// The %s receives the name of whatever holds the lock.
inline constexpr char16_t kLockHeld[] = u"Could not lock netcfg for modification (held by %s)";
inline constexpr char16_t kLockGivenUp[] =
    u"Another application heled on to the lock for too long or access was denied";
inline constexpr char16_t kFailedInitializeNetCfg[] = u"Failed to initialize INetCfg";
inline constexpr char16_t kNoComponentId[] = u"Could not get component device instance ID";
inline constexpr char16_t kNoDeviceInfo[] = u"Failed to get device info from the given instance ID";
inline constexpr char16_t kFailedDisable[] = u"Failed to disable the network adapter";
inline constexpr char16_t kNoComponentGuid[] = u"Could not get component instance GUID";
inline constexpr char16_t kFailedOpenTcpip[] = u"Failed to open TCP/IP registry key";
inline constexpr char16_t kFailedConfigureTcpip[] = u"Failed to configure TCP/IP key";
inline constexpr char16_t kFailedExtraProtocols[] = u"Failed to disable extra protocols";
inline constexpr char16_t kFailedReenable[] = u"Failed to re-enable the network adapter";
inline constexpr char16_t kConfigureTcpIpRegKey[] = u"ConfigureTcpIpRegKey(%s, %s)";
inline constexpr char16_t kDisableProtocols[] = u"DisableMicrosoftNetworkProtocols(%p)";
inline constexpr char16_t kFailedDisableComponent[] = u"Failed to disable the %s component";
// Narrow text, like kAddressConverted, because it goes to the debugger output through printf-style
// formatting and not to the log.
inline constexpr char kBindingPath[] = "%s - %s (%s)\n";  // debugger output
inline constexpr char16_t kEnableNetworkAdapter[] = u"EnableNetworkAdapter(%s)";
inline constexpr char16_t kFailedClassInstaller[] = u"Failed to call class installer (%08x)";
inline constexpr char16_t kIsNetworkAdapterEnabled[] = u"IsNetworkAdapterEnabled(%s)";
inline constexpr char16_t kFailedEnumComponents[] = u"Failed to enum net components";
inline constexpr char16_t kFoundAdapter[] = u"Found an adapter: %s";
inline constexpr char16_t kInstanceGuidResult[] = u"GetNetworkAdapterInstanceGuid result: %d";

// Broadcast discovery and ARP.
inline constexpr char16_t kReceivedMessage[] = u"Received a message from %s (%08x %08x)\n";
// FindOnAdapter writes this first. BroadcastToFindMerovan writes it itself only when no adapter is
// found, so each search logs it once.
inline constexpr char16_t kBroadcastToFind[] = u"BroadcastToFindMerovan";
inline constexpr char16_t kBroadcastDiscoverFailed[] =
    u"BroadcastToFindMerovan-DiscoverNetworkMerovans FAILED";
// The three %08x take the count of replies, the code searched for, and the serial number in the
// first result slot. That slot is logged even when the count is zero.
inline constexpr char16_t kBroadcastFound[] =
    u"BroadcastToFindMerovan-Found(%08x)Merovans,(%08x),(%08x)";
// Ends both failed searches: no adapter for the device's network function, or no reply carrying
// the serial number of the code.
inline constexpr char16_t kBroadcastNotFound[] = u"BroadcastToFindMerovan-ERROR_NOT_FOUND";
inline constexpr char16_t kBroadcastAddress[] = u"BroadcastToFindMerovan(%s)";
// n counts down, so 10 marks the first of the kArpAttempts requests and 0 the last.
inline constexpr char16_t kArpSending[] = u"SendMerovanARP-sending (%d)";
// Written after the pause that follows a failed request, so on failure the error appears only once
// that pause has passed.
inline constexpr char16_t kArpAttempt[] = u"SendMerovanARP-attempt (%d),error(%08x)";
// In SendMerovanARP the %s is the host's own address text, the source of the requests, not the
// device's. The %d is the last attempt's error.
inline constexpr char16_t kArpFailed[] = u"Failed to SendARP to %s (%d)";
// Shared by SendMerovanARP and ConfirmOnAdapterLink. It is written when an answer came but its
// first three bytes differ from the settings' hardwarePrefix; the six %02x take the answering
// address's bytes.
inline constexpr char16_t kArpMismatch[] =
    u"Merovan found, but MAC address (%02x:%02x:%02x:%02x:%02x:%02x) didn't match expected";

// Dial-up and telephony.
inline constexpr char16_t kPingPppConnection[] = u"PingPppConnection(%p)";
inline constexpr char16_t kGetRasConnectionServerAddress[] = u"GetRasConnectionServerAddress(%p)";
inline constexpr char16_t kGetTapiDeviceAddress[] = u"GetTapiDeviceAddress(%s)";

// Co-installer entry and auto-configuration.
inline constexpr char16_t kAutoConfiguring[] = u"Auto-configuring network adapter";
inline constexpr char16_t kCouldNotFindMerovan[] = u"Could not find the Merovan";
inline constexpr char16_t kNoAdapterInstance[] = u"Could not find the network adapter instance";
inline constexpr char16_t kFoundNormal[] = u"Auto-configuring network adapter-FOUND NORMAL(%s)";
inline constexpr char16_t kTicks[] = u"Auto-configuring network adapter-ticks(%d)";
// The text names ten seconds, the default answerWaitMs, and stays the same when the settings
// shorten that wait.
inline constexpr char16_t kFailedLoop[] = u"Auto-configuring network adapter-FAILED 10 sec loop";
inline constexpr char16_t kUnableToConfigure[] = u"Unable to configure the adapter at all";
inline constexpr char16_t kConfigureByBroadcast[] = u"ConfigureMerovanByBroadcast";
inline constexpr char16_t kCouldNotBroadcast[] = u"COULD NOT BROADCAST TO FIND MEROVAN";
inline constexpr char16_t kConfigureByBroadcastAddress[] = u"ConfigureMerovanByBroadcast(%08x)";

// Lines of this port's own, for what it does beyond the system: the lock file refused, the
// hand-over from the network managers, putting an adapter back after a failed run, and the
// checks of what a device reports before the host's adapter is changed.
inline constexpr char16_t kLockUnusable[] = u"The configuration lock cannot be used: %s";
inline constexpr char16_t kHandOverFailed[] =
    u"Could not hand network adapter %s over from the network managers (%d)";
inline constexpr char16_t kAdapterRestored[] = u"Network adapter %s put back as it was";
// The %s names the adapter and the %d takes the error of the attempt to restore it.
inline constexpr char16_t kAdapterNotRestored[] =
    u"Could not put network adapter %s back as it was (%d)";
// The two %s are the address and mask exactly as the device reported them, before parsing. A text
// that does not parse at all therefore shows as it came.
inline constexpr char16_t kReportedAddressRefused[] =
    u"The address the Merovan reports cannot be its link's (%s, mask %s)";
// ConfirmOnAdapterLink writes this with the dotted device address only when the ARP request itself
// fails. An answer with a foreign hardware prefix is logged with kArpMismatch instead.
inline constexpr char16_t kNotConfirmedOnLink[] =
    u"Nothing with the family's hardware address answers for %s on the Merovan's link (%d)";

}  // namespace merovan::coinstaller::texts
