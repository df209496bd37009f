# Runs the configure-time check of vantrel-mode-change's build settings on the values given with
# -DADDRESS=... -DPORT=... -DAUTHORIZATION=... (cmake -P).
include(${CMAKE_CURRENT_LIST_DIR}/../../mode-change/main/ModeChangeSettings.cmake)
vantrel_check_mode_change_settings(check
  ADDRESS "${ADDRESS}" PORT "${PORT}" AUTHORIZATION "${AUTHORIZATION}")
