# tavd's /metrics text, formatted from made-up snapshots (no network, no root).
if(TAV_LINUX_HOST)
  tav_test(metrics_format_test metrics_format_test.cpp)
  target_link_libraries(metrics_format_test PRIVATE tavd_metrics_format)
  tav_test(metrics_connections_test metrics_connections_test.cpp)
  target_link_libraries(metrics_connections_test PRIVATE tavd_metrics_connections)
endif()

# The /metrics endpoint of a real daemon in network namespaces.
if(TAV_LINUX_HOST AND TARGET frame_tool)
  tav_netns_test(metrics TIMEOUT 180)
  # Connections that hold back their headers or hold the port: the scrapes still answer.
  # And the shipped rules on the pages of a real daemon. Over TLS with basic
  # authentication, from tavd.conf alone, scraped by Prometheus.
  foreach(script metrics_slow_clients metrics_port_taken metrics_rules metrics_tls)
    tav_netns_test(${script} TIMEOUT 180)
  endforeach()
endif()

# A segment of 250 appliances scraped by a real Prometheus: heavy (minutes, hundreds of
# namespaces, raised kernel limits), so only with -DTAV_SCALE_TESTS=ON and label scale;
# best on a release build.
option(TAV_SCALE_TESTS "Register the scale test (label scale)" OFF)
if(TAV_SCALE_TESTS AND TAV_LINUX_HOST)
  add_test(NAME scale_fleet COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/scale.sh)
  set_tests_properties(scale_fleet PROPERTIES
    LABELS scale
    TIMEOUT 1800
    SKIP_RETURN_CODE 77
    ENVIRONMENT "TAVD=$<TARGET_FILE:tavd>;TAVCTL=$<TARGET_FILE:tavctl>")
endif()

# A leaf-spine fabric of real tavd (8 spines x 120 leaves by default, FABRIC_S and FABRIC_L)
# whose wiring is cut, swapped and moved under a real Prometheus with the shipped rules:
# heavy (129 namespaces, about 4 CPUs), so only with -DTAV_FABRIC_TESTS=ON and label fabric.
option(TAV_FABRIC_TESTS "Register the fabric test (label fabric)" OFF)
if(TAV_FABRIC_TESTS AND TAV_LINUX_HOST)
  add_test(NAME fabric COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/fabric.sh)
  set_tests_properties(fabric PROPERTIES
    LABELS fabric
    TIMEOUT 1800
    SKIP_RETURN_CODE 77
    PROCESSORS 4
    ENVIRONMENT "TAVD=$<TARGET_FILE:tavd>;TAVCTL=$<TARGET_FILE:tavctl>")
endif()
