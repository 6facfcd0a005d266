# The flood figures of tavd on a veth pair (root): `cmake --build build/release --target flood_bench`.
if(TAV_LINUX_HOST AND BUILD_TESTING)
  add_custom_target(flood_bench
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/flood.sh $<TARGET_FILE:tavd> $<TARGET_FILE:frame_tool>
    DEPENDS tavd frame_tool
    USES_TERMINAL
    COMMENT "tavd under a frame flood, and idle")
endif()
