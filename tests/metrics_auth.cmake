# Basic authentication of /metrics under wrong passwords, with a clock of the test's.
if(TAV_LINUX_HOST)
  tav_test(metrics_auth_test metrics_auth_test.cpp)
  target_link_libraries(metrics_auth_test PRIVATE tavd_metrics_auth)
endif()

# The same through a real daemon: wrong passwords from strangers while a scraper scrapes.
if(TAV_LINUX_HOST AND TARGET frame_tool)
  tav_netns_test(metrics_wrong_passwords)
endif()
