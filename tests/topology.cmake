# tav-topology's pictures: made-up fleets of 250 and 1,000 appliances from a stand-in
# Prometheus (no root), and a real fleet of four in network namespaces. The pictures stay
# in the build directory's topology/.
add_test(NAME topology_pictures COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/topology/pictures.sh)
set_tests_properties(topology_pictures PROPERTIES
  LABELS topology
  TIMEOUT 300
  SKIP_RETURN_CODE 77
  ENVIRONMENT "TOPOLOGY_OUT=${CMAKE_BINARY_DIR}/topology")
if(TAV_LINUX_HOST)
  add_test(NAME netns_topology COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/topology.sh)
  set_tests_properties(netns_topology PROPERTIES
    LABELS "netns;topology"
    TIMEOUT 180
    SKIP_RETURN_CODE 77
    ENVIRONMENT "TAVD=$<TARGET_FILE:tavd>;TAVCTL=$<TARGET_FILE:tavctl>;TOPOLOGY_OUT=${CMAKE_BINARY_DIR}/topology")
endif()
# The same against Debian's Prometheus holding 1,000 appliances' series (backfilled):
# heavy, with the scale tests only.
if(TAV_SCALE_TESTS)
  add_test(NAME topology_prometheus_1000 COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/topology/prometheus_fleet.sh)
  set_tests_properties(topology_prometheus_1000 PROPERTIES
    LABELS "scale;topology"
    TIMEOUT 600
    SKIP_RETURN_CODE 77
    ENVIRONMENT "TOPOLOGY_OUT=${CMAKE_BINARY_DIR}/topology")
endif()
