tav_test(host_sim_test host_sim_test.cpp)
