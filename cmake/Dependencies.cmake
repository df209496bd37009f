# Third-party dependencies, all from the distribution (scripts/install-deps.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# The distribution's CMake package configuration for gRPC names files that are not
# installed, so gRPC and protobuf are found through pkg-config and the code generators
# as programs.
pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++ protobuf)
find_program(PROTOC_EXECUTABLE protoc REQUIRED)
find_program(GRPC_CPP_PLUGIN_EXECUTABLE grpc_cpp_plugin REQUIRED)

pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBNL REQUIRED IMPORTED_TARGET libnl-3.0 libnl-route-3.0)

find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(CLI11 CONFIG REQUIRED)

if(MEROVAN_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # A plain HTTP/2 client for the update service's tests of watchers that never read.
  pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
endif()
if(MEROVAN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Qt 6 Widgets (and UiTools for dialog forms) for the widget module of the window helpers: an
# optional component. Without Qt the library builds as ever (its window helpers then report
# failure), and the widget module, its tests and the desktop example are left out.
option(MEROVAN_WIDGETS "Build the Qt widget module of the window helpers when Qt 6 is found" ON)
set(MEROVAN_HAVE_WIDGETS OFF)
if(MEROVAN_WIDGETS)
  find_package(Qt6 6.2 QUIET COMPONENTS Widgets UiTools Test)
  if(Qt6Widgets_FOUND AND Qt6UiTools_FOUND AND Qt6Test_FOUND)
    set(MEROVAN_HAVE_WIDGETS ON)
  else()
    message(STATUS "Qt 6 Widgets, UiTools or Test not found: the widget module is not built")
  endif()
endif()
