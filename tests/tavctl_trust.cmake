# tavctl and the control socket against servers that are not what they claim, and against
# the real daemon: what root's tavctl accepts, and what tavd tells of changes.
if(TAV_LINUX_HOST AND TARGET frame_tool AND TARGET control_clients)
  foreach(script tavctl_untrusted_server tavctl_changes_kept tavctl_follow tavctl_completion)
    add_test(NAME netns_${script} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/${script}.sh)
    set_tests_properties(netns_${script} PROPERTIES
      LABELS netns
      TIMEOUT 120
      SKIP_RETURN_CODE 77
      ENVIRONMENT "TAVD=$<TARGET_FILE:tavd>;FRAME_TOOL=$<TARGET_FILE:frame_tool>;TAVCTL=$<TARGET_FILE:tavctl>;CONTROL_CLIENTS=$<TARGET_FILE:control_clients>")
  endforeach()
endif()
