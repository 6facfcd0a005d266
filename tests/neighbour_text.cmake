# A neighbour's text in tavd's and tavctl's JSON and tables: the escaper's cases, and tavctl
# against a daemon that hears such a neighbour.
if(TAV_LINUX_HOST)
  tav_test(json_text_test json_text_test.cpp)
  target_link_libraries(json_text_test PRIVATE tav_control_common)
endif()

if(TAV_LINUX_HOST AND TARGET frame_tool)
  tav_netns_test(tavctl_hidden_text)
endif()
