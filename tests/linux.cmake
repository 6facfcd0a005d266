# Tests of the real host in network namespaces (root and /dev/fuse, else they skip).
if(TAV_LINUX_HOST AND TARGET tav_host_linux)
  add_executable(frame_tool linux/frame_tool.cpp linux/raw_link.cpp)
  target_link_libraries(frame_tool PRIVATE tav_module tav_host_linux tav_control_common)
  target_include_directories(frame_tool PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  tav_allow_vector_insert(frame_tool)

  # Clients of the control socket that tavctl would never be.
  add_executable(control_clients linux/control_clients.cpp)

  # Stands in for the service manager's notification socket.
  add_executable(notify_receiver linux/notify_receiver.cpp)
  # Stands in for its descriptor store.
  add_executable(fd_store linux/fd_store.cpp)

  # The host's pieces that need no root.
  add_executable(linux_host_test linux_host_test.cpp)
  target_link_libraries(linux_host_test PRIVATE tav_host_linux PkgConfig::MNL GTest::gtest GTest::gtest_main)
  target_include_directories(linux_host_test PRIVATE ${PROJECT_SOURCE_DIR}/host/linux ${PROJECT_SOURCE_DIR}/host/linux/kernel
                                                   ${PROJECT_SOURCE_DIR}/host/linux/daemon)
  gtest_discover_tests(linux_host_test DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

  # tavd's system-call filter in a process of its own.
  add_executable(syscall_filter_test linux/syscall_filter_test.cpp)
  target_link_libraries(syscall_filter_test PRIVATE tavd_privileges GTest::gtest GTest::gtest_main)
  if(TAV_SANITIZE OR TAV_TSAN)
    target_compile_definitions(syscall_filter_test PRIVATE TAVD_SANITIZER_SYSCALLS)
  endif()
  gtest_discover_tests(syscall_filter_test DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

  foreach(script two_daemons bridge_port link_events non_root bad_input stop_and_start churn
                 open_files hostile_flood setting_writes dead_mount reload one_per_namespace
                 netlink_resync tavctl_neighbours tavctl_settings tavctl_monitor tavd_start
                 claims config_files ring_drops restart_state
                 many_interfaces threads_at_once follow_at_once
                 mount_hand_over control_memory control_connections control_socket_file
                 restart_scrapes control_two_sockets privileges ring_stall report_reads
                 start_intake carrier_loss new_neighbour mgmt_address part_lost root_files
                 serving_limits)
    tav_netns_test(${script})
  endforeach()
  # 1,500 opens of a long report, each formatted anew: about 30 s under the sanitizers.
  set_tests_properties(netns_open_files PROPERTIES TIMEOUT 300)
endif()
