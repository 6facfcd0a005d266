# tavd's /metrics text, formatted from made-up snapshots (no network, no root).
if(TAV_LINUX_HOST)
  tav_test(metrics_format_test metrics_format_test.cpp)
  target_link_libraries(metrics_format_test PRIVATE tavd_metrics_format)
endif()

# The /metrics endpoint of a real daemon in network namespaces.
if(TAV_LINUX_HOST AND TARGET frame_tool)
  add_test(NAME netns_metrics COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/metrics.sh)
  set_tests_properties(netns_metrics PROPERTIES
    LABELS netns
    TIMEOUT 180
    SKIP_RETURN_CODE 77
    ENVIRONMENT "TAVD=$<TARGET_FILE:tavd>;FRAME_TOOL=$<TARGET_FILE:frame_tool>")
endif()
