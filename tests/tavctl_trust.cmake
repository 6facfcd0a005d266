# tavctl and the control socket against servers that are not what they claim, and against
# the real daemon: what root's tavctl accepts, and what tavd tells of changes.
if(TAV_LINUX_HOST AND TARGET frame_tool AND TARGET control_clients)
  foreach(script tavctl_untrusted_server tavctl_changes_kept tavctl_follow tavctl_completion
                 tavctl_row_order)
    tav_netns_test(${script})
  endforeach()
endif()

# tavctl's own pieces that need no daemon.
if(TAV_LINUX_HOST)
  add_executable(tavctl_output_test tavctl_output_test.cpp ${PROJECT_SOURCE_DIR}/apps/tavctl/output.cpp)
  target_include_directories(tavctl_output_test PRIVATE ${PROJECT_SOURCE_DIR}/apps/tavctl)
  target_link_libraries(tavctl_output_test PRIVATE tav_control_common GTest::gtest GTest::gtest_main)
  gtest_discover_tests(tavctl_output_test DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endif()
