# tav-topology's pictures: made-up fleets of 250 and 1,000 appliances from a stand-in
# Prometheus (no root), and a real fleet of four in network namespaces. The pictures stay
# in the build directory's topology/.
add_test(NAME topology_pictures COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/topology/pictures.sh)
set_tests_properties(topology_pictures PROPERTIES
  LABELS topology
  TIMEOUT 300
  SKIP_RETURN_CODE 77
  ENVIRONMENT "TOPOLOGY_OUT=${CMAKE_BINARY_DIR}/topology")
# Segments from tavctl's outputs: the buses' structure (no overlaps, spokes at their ports
# and rails, no line through a box) and a plan's missing link marked.
add_test(NAME topology_segments COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/topology/segments.sh)
set_tests_properties(topology_segments PROPERTIES
  LABELS topology
  TIMEOUT 120
  SKIP_RETURN_CODE 77
  ENVIRONMENT "TOPOLOGY_OUT=${CMAKE_BINARY_DIR}/topology")
# Fabrics from tavctl's outputs: the tiers' structure, the plan check and its pictures.
add_test(NAME topology_fabric COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/topology/fabric.sh)
set_tests_properties(topology_fabric PROPERTIES
  LABELS topology
  TIMEOUT 300
  SKIP_RETURN_CODE 77
  ENVIRONMENT "TOPOLOGY_OUT=${CMAKE_BINARY_DIR}/topology")
# A plan as Prometheus rules: the file made from the plan is the one kept beside its test,
# and promtool runs that test (the alerts a swapped, a missing and an unplanned cable raise).
add_test(NAME prometheus_plan_rules_made
         COMMAND sh -c "python3 \"$1\" --plan fabric.plan --plan-rules - | diff -u tav_plan_rules.yml -"
                 sh ${PROJECT_SOURCE_DIR}/tools/tav-topology
         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/prometheus)
if(TAV_PROMTOOL)
  add_test(NAME prometheus_plan_rules_test COMMAND ${TAV_PROMTOOL} test rules
           ${CMAKE_CURRENT_SOURCE_DIR}/prometheus/tav_plan_rules_test.yml)
else()
  add_test(NAME prometheus_plan_rules_test COMMAND sh -c "echo 'needs promtool (Debian package prometheus)'; exit 77")
  set_tests_properties(prometheus_plan_rules_test PROPERTIES SKIP_RETURN_CODE 77)
endif()
if(TAV_LINUX_HOST)
  tav_netns_test(topology TIMEOUT 180 LABELS topology ENVIRONMENT "TOPOLOGY_OUT=${CMAKE_BINARY_DIR}/topology")
endif()
# The same against Debian's Prometheus holding 1,000 appliances' series (backfilled):
# heavy, with the scale tests only.
if(TAV_SCALE_TESTS)
  add_test(NAME topology_fabric_large COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/topology/fabric_large.sh)
  set_tests_properties(topology_fabric_large PROPERTIES
    LABELS "scale;topology"
    TIMEOUT 900
    ENVIRONMENT "TOPOLOGY_OUT=${CMAKE_BINARY_DIR}/topology")
  # VictoriaMetrics beside Prometheus on the same fabric (about half a minute, root).
  if(TAV_LINUX_HOST)
    add_test(NAME topology_engines COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/topology/engines.sh)
    set_tests_properties(topology_engines PROPERTIES
      LABELS "scale;topology;engines"
      TIMEOUT 300
      SKIP_RETURN_CODE 77
      ENVIRONMENT "TOPOLOGY_OUT=${CMAKE_BINARY_DIR}/topology")
  endif()
  add_test(NAME topology_prometheus_1000 COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/topology/prometheus_fleet.sh)
  set_tests_properties(topology_prometheus_1000 PROPERTIES
    LABELS "scale;topology"
    TIMEOUT 600
    SKIP_RETURN_CODE 77
    ENVIRONMENT "TOPOLOGY_OUT=${CMAKE_BINARY_DIR}/topology")
endif()
