tav_test(state_test state_test.cpp)

# The state image's fuzz target without libFuzzer: its seed corpus replayed under the sanitizers.
add_executable(state_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/state_fuzz.cpp ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
target_link_libraries(state_fuzz_replay PRIVATE tav_module tav_host_sim)
target_include_directories(state_fuzz_replay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
tav_allow_vector_insert(state_fuzz_replay)
add_test(NAME state_fuzz_corpus_replay COMMAND state_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/state_corpus)

# Writes the state image's seed corpus: state_fuzz_corpus <directory>.
add_executable(state_fuzz_corpus ${PROJECT_SOURCE_DIR}/fuzz/make_state_corpus.cpp)
target_link_libraries(state_fuzz_corpus PRIVATE tav_module tav_host_sim)
target_include_directories(state_fuzz_corpus PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
tav_allow_vector_insert(state_fuzz_corpus)
