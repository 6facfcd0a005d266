# Neighbour text that reads like report lines, through a real daemon in network namespaces.
if(TAV_LINUX_HOST AND TARGET frame_tool)
  tav_netns_test(forged_report_lines)
endif()
