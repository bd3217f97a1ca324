set(here ${CMAKE_CURRENT_LIST_DIR})

add_library(vexa_matter_im_test_support OBJECT ${here}/im_test_support.cpp)
target_include_directories(vexa_matter_im_test_support PUBLIC ${here})
target_link_libraries(vexa_matter_im_test_support PUBLIC vexa_matter_im GTest::gtest)

vexa_add_test(matter_im_encoder_test SOURCES ${here}/attribute_encoder_test.cpp
    DEPS vexa_matter_im_test_support vexa_matter_im)

# The controller's side and the small data model for the scenario tests.
add_library(vexa_matter_im_scenario_support OBJECT ${here}/test_data_model.cpp)
target_include_directories(vexa_matter_im_scenario_support PUBLIC ${here})
target_link_libraries(vexa_matter_im_scenario_support PUBLIC vexa_matter_im_test_client vexa_matter_im vexa_matter_im_test_support
    vexa_matter_transport_test_support vexa_matter_test_support)

vexa_add_test(matter_im_test SOURCES ${here}/interaction_model_test.cpp ${matter_test_main}
    DEPS vexa_matter_im_scenario_support vexa_matter_im_test_support vexa_matter_transport_test_support
         vexa_matter_test_support vexa_core_test_support)

vexa_add_test(matter_event_management_test SOURCES ${here}/event_management_test.cpp ${matter_test_main}
    DEPS vexa_matter_im vexa_matter_transport_test_support vexa_matter_test_support vexa_core_test_support)
