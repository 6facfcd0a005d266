# Neighbour text that reads like report lines, through a real daemon in network namespaces.
if(TAV_LINUX_HOST AND TARGET frame_tool)
  add_test(NAME netns_forged_report_lines COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/forged_report_lines.sh)
  set_tests_properties(netns_forged_report_lines PROPERTIES
    LABELS netns
    TIMEOUT 120
    SKIP_RETURN_CODE 77
    ENVIRONMENT "TAVD=$<TARGET_FILE:tavd>;FRAME_TOOL=$<TARGET_FILE:frame_tool>")
endif()
