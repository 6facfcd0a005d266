tav_test(link_test link_test.cpp)
