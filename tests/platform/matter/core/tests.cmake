vexa_add_test(matter_tlv_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tlv_test.cpp DEPS vexa_matter_core)
