tav_test(host_smp_test host_smp_test.cpp LABELS concurrency)
