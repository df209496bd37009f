// The Vantrel co-installer entry: its log line through a recording sink and through syslog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "device_install_log.h"
#include "vantrel/coinstaller.h"

namespace vantrel::coinstaller {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Every line the recording sink received, in order, with its priority. It is cleared in SetUp and
// before each call the test checks.
std::vector<std::pair<int, std::string>> g_lines;

void record_line(int priority, std::string_view line) { g_lines.emplace_back(priority, line); }

class VantrelCoInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    // Keeps the sink that was in place so TearDown can put it back. Tests outside this fixture
    // then reach the default sink again.
    previous_ = set_device_install_log_sink(&record_line);
  }
  void TearDown() override { set_device_install_log_sink(previous_); }

 private:
  DeviceInstallLogSink previous_ = nullptr;
};

// Every install function code, plus values the device installer does not define.
constexpr DiFunction kInstallFunctions[] = {
    0,
    DIF_SELECTDEVICE,
    DIF_INSTALLDEVICE,
    DIF_ASSIGNRESOURCES,
    DIF_PROPERTIES,
    DIF_REMOVE,
    DIF_FIRSTTIMESETUP,
    DIF_SELECTCLASSDRIVERS,
    DIF_VALIDATECLASSDRIVERS,
    DIF_INSTALLCLASSDRIVERS,
    DIF_CALCDISKSPACE,
    DIF_DESTROYPRIVATEDATA,
    DIF_DETECT,
    DIF_INSTALLWIZARD,
    DIF_DESTROYWIZARDDATA,
    DIF_PROPERTYCHANGE,
    DIF_ENABLECLASS,
    DIF_DETECTVERIFY,
    DIF_INSTALLDEVICEFILES,
    DIF_UNREMOVE,
    DIF_SELECTBESTCOMPATDRV,
    DIF_ALLOW_INSTALL,
    DIF_REGISTERDEVICE,
    DIF_NEWDEVICEWIZARD_PRESELECT,
    DIF_NEWDEVICEWIZARD_SELECT,
    DIF_NEWDEVICEWIZARD_PREANALYZE,
    DIF_NEWDEVICEWIZARD_POSTANALYZE,
    DIF_NEWDEVICEWIZARD_FINISHINSTALL,
    DIF_INSTALLINTERFACES,
    DIF_DETECTCANCEL,
    DIF_REGISTER_COINSTALLERS,
    DIF_ADDPROPERTYPAGE_ADVANCED,
    DIF_ADDPROPERTYPAGE_BASIC,
    DIF_TROUBLESHOOTER,
    DIF_POWERMESSAGEWAKE,
    DIF_ADDREMOTEPROPERTYPAGE_ADVANCED,
    DIF_UPDATEDRIVER_UI,
    DIF_FINISHINSTALL_ACTION,
    0xFFFFFFFF,
};

TEST_F(VantrelCoInstaller, LogsOnlyTheDeviceInstallationAndAlwaysSucceeds) {
  int device_info = 0;
  int context = 0;
  struct Arguments {
    HDEVINFO set;
    SP_DEVINFO_DATA* element;
    COINSTALLER_CONTEXT_DATA* context;
  };
  // One set is all null and the other all non-null. The non-null pointers point at local ints. The
  // expected result and log lines must not depend on whether the arguments are given.
  const Arguments argument_sets[] = {
      {nullptr, nullptr, nullptr},
      {&device_info, reinterpret_cast<SP_DEVINFO_DATA*>(&device_info),
       reinterpret_cast<COINSTALLER_CONTEXT_DATA*>(&context)},
  };
  for (const Arguments& arguments : argument_sets) {
    // Covers every defined install function plus 0 and 0xFFFFFFFF, which the device installer does
    // not define.
    for (const DiFunction function : kInstallFunctions) {
      SCOPED_TRACE(::testing::Message()
                   << "install function " << function << ", "
                   << (arguments.element ? "with" : "without") << " device and context");
      // Cleared for each call, so each expectation sees only the lines of the call just made.
      g_lines.clear();
      EXPECT_EQ(
          VantrelCoDeviceInstall(function, arguments.set, arguments.element, arguments.context),
          NO_ERROR);
      // Only DIF_INSTALLDEVICE may log, and then exactly one line at LOG_DEBUG. Every other code
      // must leave g_lines empty, and every call must return NO_ERROR.
      if (function == DIF_INSTALLDEVICE) {
        EXPECT_THAT(g_lines, ElementsAre(Pair(LOG_DEBUG, "VANT-A CoInstaller")));
      } else {
        EXPECT_THAT(g_lines, IsEmpty());
      }
    }
  }
}

// The system log as the production sink reaches it: syslog() is replaced in this test program
// (a definition in the executable takes precedence over the C library's), so nothing reaches
// the real system log.
struct SyslogCall {
  int priority;
  std::string format;
  std::string argument;  // the text of a "%.*s" format
};
std::vector<SyslogCall> g_syslog_calls;

// Only the "%.*s" format is decoded. Any other format is recorded with an empty argument, which
// makes the text expectation fail.
void record_syslog(int priority, const char* format, va_list arguments) {
  SyslogCall call{priority, format, {}};
  if (call.format == "%.*s") {
    // The arguments are taken in the order "%.*s" consumes them: the int length first, then the
    // character pointer. The text is copied by length, so it needs no terminator.
    const int length = va_arg(arguments, int);
    call.argument.assign(va_arg(arguments, const char*), static_cast<std::size_t>(length));
  }
  g_syslog_calls.push_back(std::move(call));
}

// Not a fixture test, so no recording sink is installed and the call goes through the default sink
// into the replaced syslog(). Exactly one call with the text as its argument is expected.
TEST(VantrelCoInstallerSystemLog, WritesTheLineAsTextAtDebugPriority) {
  g_syslog_calls.clear();
  EXPECT_EQ(VantrelCoDeviceInstall(DIF_INSTALLDEVICE, nullptr, nullptr, nullptr), NO_ERROR);
  ASSERT_EQ(g_syslog_calls.size(), 1U);
  EXPECT_EQ(g_syslog_calls[0].priority, LOG_DEBUG);
  EXPECT_EQ(g_syslog_calls[0].format, "%.*s");
  EXPECT_EQ(g_syslog_calls[0].argument, "VANT-A CoInstaller");
}

// The shared library exports the entry and no other function of ours.
TEST(VantrelCoInstallerLibrary, ExportsOnlyTheEntry) {
  // Lists the dynamic symbols the library defines. The path is single-quoted for the shell.
  const std::string command =
      std::string("nm -D --defined-only '") + VANTREL_COINSTALLER_LIBRARY + "'";
  // pclose is the deleter, so the pipe is closed on every exit, including an ASSERT failure.
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> functions;
  char line[512];
  while (fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::istringstream fields(line);
    std::string address;
    std::string type;
    std::string name;
    // Lines with fewer than three fields fail the extraction and are skipped. Only type "T"
    // symbols count, less _init and _fini, so the list must hold the entry alone.
    if (fields >> address >> type >> name && type == "T" && name != "_init" && name != "_fini") {
      functions.push_back(name);
    }
  }
  EXPECT_THAT(functions, ElementsAre("VantrelCoDeviceInstall"));
}

}  // namespace
}  // namespace vantrel::coinstaller

// Each variadic call is handed to record_syslog as a va_list, bracketed by va_start and va_end.
extern "C" void syslog(int priority, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vantrel::coinstaller::record_syslog(priority, format, arguments);
  va_end(arguments);
}

// The fortified form that syslog() becomes under _FORTIFY_SOURCE.
extern "C" void __syslog_chk(int priority, int /*flag*/, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vantrel::coinstaller::record_syslog(priority, format, arguments);
  va_end(arguments);
}
