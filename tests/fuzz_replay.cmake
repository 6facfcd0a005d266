# The receive fuzz target without libFuzzer: its seed corpus replayed under the sanitizers.
add_executable(rcv_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/rcv_fuzz.cpp ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
target_link_libraries(rcv_fuzz_replay PRIVATE tav_module tav_host_sim)
tav_allow_vector_insert(rcv_fuzz_replay)
add_test(NAME rcv_fuzz_corpus_replay COMMAND rcv_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus)

# Writes the seed corpus: rcv_fuzz_corpus <directory>.
add_executable(rcv_fuzz_corpus ${PROJECT_SOURCE_DIR}/fuzz/make_corpus.cpp)
target_link_libraries(rcv_fuzz_corpus PRIVATE tav_module tav_host_sim)
target_include_directories(rcv_fuzz_corpus PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
tav_allow_vector_insert(rcv_fuzz_corpus)

# The control-file fuzz target without libFuzzer: its seed corpus replayed under the sanitizers.
add_executable(config_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/config_fuzz.cpp ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
target_link_libraries(config_fuzz_replay PRIVATE tav_module tav_host_sim)
target_include_directories(config_fuzz_replay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
tav_allow_vector_insert(config_fuzz_replay)
add_test(NAME config_fuzz_corpus_replay COMMAND config_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/config_corpus)

# Writes the control-file seed corpus: config_fuzz_corpus <directory>.
add_executable(config_fuzz_corpus ${PROJECT_SOURCE_DIR}/fuzz/make_config_corpus.cpp)

# The escapers' fuzz targets without libFuzzer: their seed corpora replayed under the sanitizers.
if(TAV_LINUX_HOST)
  add_executable(json_text_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/json_text_fuzz.cpp
                                       ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(json_text_fuzz_replay PRIVATE tav_control_common)
  tav_allow_vector_insert(json_text_fuzz_replay)
  add_test(NAME json_text_fuzz_corpus_replay
           COMMAND json_text_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/json_text_corpus)

  add_executable(label_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/label_fuzz.cpp ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(label_fuzz_replay PRIVATE tavd_metrics_format)
  tav_allow_vector_insert(label_fuzz_replay)
  add_test(NAME label_fuzz_corpus_replay COMMAND label_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/label_corpus)

  add_executable(web_config_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/web_config_fuzz.cpp
                                        ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(web_config_fuzz_replay PRIVATE tavd_web_config)
  tav_allow_vector_insert(web_config_fuzz_replay)
  add_test(NAME web_config_fuzz_corpus_replay
           COMMAND web_config_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/web_config_corpus)
endif()

# The control request fuzz target without libFuzzer: its seed corpus replayed under the sanitizers.
find_package(nlohmann_json 3 REQUIRED)
add_executable(control_request_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/control_request_fuzz.cpp
                                           ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp
                                           ${PROJECT_SOURCE_DIR}/apps/tavd/control/control_request.cpp)
target_include_directories(control_request_fuzz_replay PRIVATE ${PROJECT_SOURCE_DIR}/apps/tavd/control)
target_link_libraries(control_request_fuzz_replay PRIVATE nlohmann_json::nlohmann_json)
tav_allow_vector_insert(control_request_fuzz_replay)
add_test(NAME control_request_fuzz_corpus_replay
         COMMAND control_request_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/control_corpus)
