vexa_add_test(matter_ecdsa_signature_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ecdsa_signature_test.cpp
    DEPS vexa_matter_crypto)
