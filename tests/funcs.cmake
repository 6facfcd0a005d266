tav_test(funcs_test funcs_test.cpp)
tav_test(cycle_test cycle_test.cpp)
tav_test(fast_test fast_test.cpp)
tav_test(cycle_concurrency_test cycle_concurrency_test.cpp LABELS concurrency)
