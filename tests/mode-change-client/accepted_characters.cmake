# Prints "-- accepted <code>" for every character code 1 to 127 that the build's check of the
# authorization string accepts (as the last of six characters), for comparison with the
# device's check (cmake -P).
include(${CMAKE_CURRENT_LIST_DIR}/../../mode-change/main/ModeChangeSettings.cmake)
foreach(code RANGE 1 127)
  string(ASCII ${code} character)
  vantrel_authorization_is_valid(valid "abcde${character}")
  if(valid)
    message(STATUS "accepted ${code}")
  endif()
endforeach()
