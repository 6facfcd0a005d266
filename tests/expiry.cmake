tav_test(expiry_test expiry_test.cpp)
