# tavd's command line and configuration file (no root needed).
if(TAV_LINUX_HOST)
  tav_test(tavd_config_test tavd_config_test.cpp)
  target_include_directories(tavd_config_test PRIVATE ${PROJECT_SOURCE_DIR}/apps/tavd/daemon ${PROJECT_SOURCE_DIR}/apps/tavd/metrics
                                             ${PROJECT_SOURCE_DIR}/apps/common ${PROJECT_SOURCE_DIR}/host/linux/include)
  target_sources(tavd_config_test PRIVATE ${PROJECT_SOURCE_DIR}/apps/tavd/daemon/config.cpp
                                          ${PROJECT_SOURCE_DIR}/apps/tavd/daemon/options.cpp)
endif()

# The web configuration file of /metrics (no root needed).
if(TAV_LINUX_HOST)
  tav_test(web_config_test web_config_test.cpp)
  target_link_libraries(web_config_test PRIVATE tavd_web_config)
endif()
