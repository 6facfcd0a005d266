tav_test(rcv_intake_test rcv_intake_test.cpp)
tav_test(rcv_table_test rcv_table_test.cpp)
tav_test(rcv_decode_test rcv_decode_test.cpp)
tav_test(rcv_addr_test rcv_addr_test.cpp)
