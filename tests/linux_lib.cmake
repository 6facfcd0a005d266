# The network-namespace tests' own settings for sanitizer builds (no root needed).
if(TAV_LINUX_HOST AND TARGET notify_receiver)
  add_test(NAME netns_lib_sanitizer_settings COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/sanitizer_settings.sh)
  set_tests_properties(netns_lib_sanitizer_settings PROPERTIES
    LABELS netns
    TIMEOUT 60
    SKIP_RETURN_CODE 77
    ENVIRONMENT "TAVD=$<TARGET_FILE:tavd>;NOTIFY_RECEIVER=$<TARGET_FILE:notify_receiver>")
endif()
