vexa_add_test(memmgr_heap_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/memmgr_heap_test.cpp ${CMAKE_SOURCE_DIR}/core_libs/lib/vexa/core/memmgr_heap.cpp)
target_include_directories(memmgr_heap_test PRIVATE ${CMAKE_SOURCE_DIR}/core_libs/lib/vexa)
