# Basic authentication of /metrics under wrong passwords, with a clock of the test's.
if(TAV_LINUX_HOST)
  tav_test(metrics_auth_test metrics_auth_test.cpp)
  target_link_libraries(metrics_auth_test PRIVATE tavd_metrics_auth)
endif()

# The same through a real daemon: wrong passwords from strangers while a scraper scrapes.
if(TAV_LINUX_HOST AND TARGET frame_tool)
  add_test(NAME netns_metrics_wrong_passwords COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/metrics_wrong_passwords.sh)
  set_tests_properties(netns_metrics_wrong_passwords PROPERTIES
    LABELS netns
    TIMEOUT 120
    SKIP_RETURN_CODE 77
    ENVIRONMENT "TAVD=$<TARGET_FILE:tavd>")
endif()
