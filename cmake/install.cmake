# What `cmake --install` puts on a machine besides the programs: the systemd unit, the
# settings file, the manual pages, bash completion for tavd and tavctl, the Prometheus rules
# and tav-topology. And the tests that build the Debian package and look at what it installs
# and how it runs.
include(GNUInstallDirs)

set(TAV_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the systemd unit goes, relative to the prefix or absolute")
set(TAV_SYSUSERS_DIR "lib/sysusers.d" CACHE STRING
    "Where the sysusers.d file that makes tavd's system user goes, relative to the prefix or absolute")
set(TAV_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" CACHE STRING
    "Where the bash completion goes, relative to the prefix or absolute")

# The unit names the programs' and the settings file's installed places (after any "+"
# or "-" prefix of an Exec line).
set(tav_unit_source ${PROJECT_SOURCE_DIR}/packaging/tavd.service)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tav_unit_source})
file(READ ${tav_unit_source} tav_unit)
string(REGEX REPLACE "([\n=][-+]*)/[^ \n=]*/tavd( |\n)" "\\1${CMAKE_INSTALL_FULL_SBINDIR}/tavd\\2" tav_unit "${tav_unit}")
string(REPLACE " /etc/tav/tavd.conf" " ${CMAKE_INSTALL_FULL_SYSCONFDIR}/tav/tavd.conf" tav_unit "${tav_unit}")
if(NOT tav_unit MATCHES "ExecStart=${CMAKE_INSTALL_FULL_SBINDIR}/tavd")
  message(FATAL_ERROR "packaging/tavd.service: no ExecStart= line that starts tavd")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/tavd.service CONTENT "${tav_unit}" @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/tavd.service DESTINATION ${TAV_SYSTEMD_UNIT_DIR})

# tavd's system user, made by systemd-sysusers (the package's postinst runs it).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tav.sysusers DESTINATION ${TAV_SYSUSERS_DIR} RENAME tav.conf)

# The settings file: a file already at its place is the administrator's and is kept
# (file(INSTALL) adds DESTDIR itself).
set(tav_conf_dir ${CMAKE_INSTALL_FULL_SYSCONFDIR}/tav)
install(CODE "
  set(tav_conf \"\$ENV{DESTDIR}${tav_conf_dir}/tavd.conf\")
  if(EXISTS \"\${tav_conf}\")
    message(STATUS \"Kept: \${tav_conf}\")
  else()
    file(INSTALL \"${PROJECT_SOURCE_DIR}/packaging/tavd.conf\" DESTINATION \"${tav_conf_dir}\"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()")

# The fleet picture, from Prometheus or tavctl's outputs (Python 3 and Graphviz).
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/tav-topology DESTINATION ${CMAKE_INSTALL_BINDIR})
# Its parts, which it finds at ../share/tav-topology beside the program.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/tav_topology DESTINATION ${CMAKE_INSTALL_DATADIR}/tav-topology
        FILES_MATCHING PATTERN "*.py")

install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion/tavd ${PROJECT_SOURCE_DIR}/packaging/completion/tavctl
        DESTINATION ${TAV_BASH_COMPLETION_DIR})

# The Prometheus alerting and recording rules for tavd's metrics.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/prometheus/tav-rules.yml DESTINATION ${CMAKE_INSTALL_DATADIR}/tav)

add_subdirectory(${PROJECT_SOURCE_DIR}/doc ${CMAKE_BINARY_DIR}/doc)

# Builds the Debian package from a copy of this tree, unpacks it into a scratch root and
# checks its files, manual pages, lintian and the unit. Several minutes: not in the default
# run (the presets leave the label out); run it with `ctest -L package`.
if(BUILD_TESTING)
  add_test(NAME package_deb COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/package_test.sh)
  set_tests_properties(package_deb PROPERTIES LABELS package TIMEOUT 3600 SKIP_RETURN_CODE 77
                       RUN_SERIAL TRUE)
  # The package under a real systemd, in two booted Debian containers (debootstrap once,
  # kept in a cache): a minute or two when cached. `ctest -L container`.
  add_test(NAME container_systemd COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/container_test.sh)
  set_tests_properties(container_systemd PROPERTIES LABELS container TIMEOUT 1800 SKIP_RETURN_CODE 77
                       RUN_SERIAL TRUE)
endif()
