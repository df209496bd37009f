# vantrel_authorization_is_valid(<out-var> <text>)
#
# Sets <out-var> to whether the text is a valid authorization string: exactly 6 visible ASCII
# characters, "!" (0x21) to "~" (0x7E). The device's update service accepts exactly the same.
function(vantrel_authorization_is_valid out value)
  if("${value}" MATCHES "^[!-~][!-~][!-~][!-~][!-~][!-~]$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# vantrel_check_mode_change_settings(<context> ADDRESS <address> PORT <port> AUTHORIZATION <text>)
#
# Stops the configure step when a build setting of vantrel-mode-change is missing or malformed.
# The messages never repeat the authorization string.
function(vantrel_check_mode_change_settings context)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ADDRESS;PORT;AUTHORIZATION" "")
  if("${arg_AUTHORIZATION}" STREQUAL "")
    message(FATAL_ERROR
      "${context}: the authorization string is not set. Configure with "
      "-DVANTREL_AUTHORIZATION=<6 visible ASCII characters>, the value the device's update "
      "service is configured with.")
  endif()
  vantrel_authorization_is_valid(valid "${arg_AUTHORIZATION}")
  if(NOT valid)
    message(FATAL_ERROR
      "${context}: the authorization string must be exactly 6 visible ASCII characters, "
      "! to ~ without spaces (VANTREL_AUTHORIZATION).")
  endif()
  if("${arg_ADDRESS}" STREQUAL "" OR "${arg_ADDRESS}" MATCHES "[\"\\\\ ]")
    message(FATAL_ERROR "${context}: invalid device address '${arg_ADDRESS}' "
      "(VANTREL_MODE_CHANGE_ADDRESS).")
  endif()
  if(NOT "${arg_PORT}" MATCHES "^[0-9]+$" OR arg_PORT LESS 1 OR arg_PORT GREATER 65535)
    message(FATAL_ERROR "${context}: invalid device port '${arg_PORT}' "
      "(VANTREL_MODE_CHANGE_PORT).")
  endif()
endfunction()
