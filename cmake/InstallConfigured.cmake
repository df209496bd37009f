# merovan_install_configured(<template> DESTINATION <dir> COMPONENT <component> [RENAME <name>])
#
# Installs the file made from <template> (named as <template> without ".in", or <name>) into
# <dir> under the install prefix. The file is made when it is installed, not when the build is
# configured, so the paths in it follow the prefix of that install (cmake --install --prefix, a
# package build) and never name the build tree. In the template, @prefix@ is the install prefix,
# @bindir@, @sbindir@, @libdir@, @includedir@, @datadir@ and @libexecdir@ are absolute install
# directories and @PROJECT_VERSION@ is the project's version.
function(merovan_install_configured template)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESTINATION;COMPONENT;RENAME" "")
  get_filename_component(template "${template}" ABSOLUTE)
  if(NOT arg_RENAME)
    get_filename_component(arg_RENAME "${template}" NAME)
    string(REGEX REPLACE "\\.in$" "" arg_RENAME "${arg_RENAME}")
  endif()
  install(CODE "
include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ConfigureAtInstall.cmake\")
merovan_configure_at_install(\"${template}\" \"${arg_RENAME}\" \"${arg_DESTINATION}\"
  \"${CMAKE_CURRENT_BINARY_DIR}/install-configured\" \"${PROJECT_VERSION}\"
  \"${CMAKE_INSTALL_BINDIR}\" \"${CMAKE_INSTALL_SBINDIR}\" \"${CMAKE_INSTALL_LIBDIR}\"
  \"${CMAKE_INSTALL_INCLUDEDIR}\" \"${CMAKE_INSTALL_DATADIR}\" \"${CMAKE_INSTALL_LIBEXECDIR}\")"
    COMPONENT ${arg_COMPONENT})
endfunction()
