# A neighbour's text in tavd's and tavctl's JSON and tables: the escaper's cases, and tavctl
# against a daemon that hears such a neighbour.
if(TAV_LINUX_HOST)
  tav_test(json_text_test json_text_test.cpp)
  target_link_libraries(json_text_test PRIVATE tav_control_common)
endif()

if(TAV_LINUX_HOST AND TARGET frame_tool)
  add_test(NAME netns_tavctl_hidden_text COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/tavctl_hidden_text.sh)
  set_tests_properties(netns_tavctl_hidden_text PROPERTIES
    LABELS netns
    TIMEOUT 120
    SKIP_RETURN_CODE 77
    ENVIRONMENT "TAVD=$<TARGET_FILE:tavd>;FRAME_TOOL=$<TARGET_FILE:frame_tool>;TAVCTL=$<TARGET_FILE:tavctl>")
endif()
