vexa_add_test(deps_smoke_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/lwip_smoke_test.cpp ${CMAKE_CURRENT_LIST_DIR}/mbedtls_smoke_test.cpp
    DEPS lwip mbedtls vexa_lwip_port)
