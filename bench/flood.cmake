# The daemon's figures on a veth pair against references of its own, one table per run
# (root): `cmake --build build/release --target daemon_bench`.
if(TAV_LINUX_HOST AND TARGET tav_host_linux)
  add_executable(flood_sender flood_sender.cpp flood_link.cpp)
  target_link_libraries(flood_sender PRIVATE tav_module tav_host_linux Threads::Threads)
  target_include_directories(flood_sender PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  tav_allow_vector_insert(flood_sender)

  # The daemon's filter program and nothing else of the host.
  add_executable(ring_receiver ring_receiver.cpp ${PROJECT_SOURCE_DIR}/host/linux/frames/frame_filter.cpp)
  target_include_directories(ring_receiver PRIVATE ${PROJECT_SOURCE_DIR}/host/linux/include ${PROJECT_SOURCE_DIR}/tests)

  find_package(PkgConfig REQUIRED)
  pkg_check_modules(FUSE3_REFERENCE REQUIRED IMPORTED_TARGET fuse3)
  add_executable(fuse_reference fuse_reference.cpp)
  target_link_libraries(fuse_reference PRIVATE PkgConfig::FUSE3_REFERENCE)

  add_executable(read_timer read_timer.cpp)

  add_custom_target(daemon_bench
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/daemon_bench.sh ${CMAKE_BINARY_DIR}
    DEPENDS tavd flood_sender ring_receiver fuse_reference read_timer rcv_bench
    USES_TERMINAL
    COMMENT "tavd against minimal references on a veth pair")
endif()
