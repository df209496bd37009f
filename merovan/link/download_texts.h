// The fixed texts of ROM files and downloads: kind names, the messages printed to standard
// output and the debugger output, and the trace log's lines. Users and their scripts read them,
// so they stay exactly as they are.
#pragma once

namespace merovan::link {

// Kind names reported by GetIMPInfo.
inline constexpr const char16_t* kKindNameFirmware = u"Merovan Firmware ROM File";
inline constexpr const char16_t* kKindNameMerovan2000 = u"Merovan 2000 ROM File";
inline constexpr const char16_t* kKindNamePryxController = u"PRYX Controller File";
inline constexpr const char16_t* kKindNamePryxChannel1 = u"PRYX Protocol File (Channel 1)";
inline constexpr const char16_t* kKindNamePryxChannel2 = u"PRYX Protocol File (Channel 2)";
inline constexpr const char16_t* kKindNameMerovanController = u"Merovan Controller File";
inline constexpr const char16_t* kKindNameMerovanChannel1 = u"Merovan Protocol File (Channel 1)";
inline constexpr const char16_t* kKindNameMerovanChannel2 = u"Merovan Protocol File (Channel 2)";
inline constexpr const char16_t* kKindNameUnknown = u"Unknown";

// Printed to standard output.
inline constexpr const char* kTextLastDownloadTimedOut =
    "Timed out on the last software download query\n";
inline constexpr const char* kTextChannelStatusTimedOut =
    "Timed out on the protocol specific channel download status\n";
inline constexpr const char* kTextRecordsFailed = "Failed during download records\n";

// Written to the debugger output.
inline constexpr const char* kTextChannelQueryTimedOut = "Channel query timed out\n";

// Trace log, level 3: the entry into each operation.
inline constexpr const char16_t* kLogDownloadToMerovan = u"DownloadToMerovan(%s, %s)";
inline constexpr const char16_t* kLogNewDownloadBinary = u"NewDownloadBinary(%s, %s)";
inline constexpr const char16_t* kLogNewDownloadProtocol = u"NewDownloadProtocol(%s, %s)";
inline constexpr const char16_t* kLogNewDownloadController = u"NewDownloadController(%s, %s)";
inline constexpr const char16_t* kLogGetIMPInfo = u"GetIMPInfo(%s, %02x)";

}  // namespace merovan::link
