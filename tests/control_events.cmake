# tavd's queue of neighbour events against the module's hook called from other threads.
tav_test(control_events_test control_events_test.cpp ${PROJECT_SOURCE_DIR}/apps/tavd/control/control_events.cpp
         LABELS concurrency)
target_include_directories(control_events_test PRIVATE ${PROJECT_SOURCE_DIR}/apps/tavd/control ${PROJECT_SOURCE_DIR}/apps/common
                                                       ${PROJECT_SOURCE_DIR}/host/linux/include)
