# The shipped Prometheus rules: promtool checks them and runs their unit tests (the cases of
# tests/prometheus/, input series and the alerts expected). promtool comes from Debian's
# prometheus package (tools/deps.sh); without it the tests are skipped.
find_program(TAV_PROMTOOL promtool)
set(TAV_RULES ${PROJECT_SOURCE_DIR}/packaging/prometheus/tav-rules.yml)
if(TAV_PROMTOOL)
  add_test(NAME prometheus_rules_check COMMAND ${TAV_PROMTOOL} check rules ${TAV_RULES})
  add_test(NAME prometheus_rules_test COMMAND ${TAV_PROMTOOL} test rules
           ${CMAKE_CURRENT_SOURCE_DIR}/prometheus/tav_rules_test.yml)
else()
  foreach(test prometheus_rules_check prometheus_rules_test)
    add_test(NAME ${test} COMMAND sh -c "echo 'needs promtool (Debian package prometheus)'; exit 77")
    set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()
endif()
