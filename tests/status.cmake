tav_test(status_test status_test.cpp)
