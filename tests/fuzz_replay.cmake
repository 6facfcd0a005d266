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
