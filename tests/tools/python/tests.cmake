# The Python package of tools/python: its link and codecs against docs/protocol.md, and its examples
# against the firmware executable.
find_program(VEXA_PYTHON3 python3)
if(VEXA_PYTHON3)
    add_test(NAME PythonPackage.LinkAndCodecs COMMAND ${VEXA_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/test_intercom.py)
else()
    add_test(NAME PythonPackage.LinkAndCodecs COMMAND sh -c "echo 'skipped: python3 not found'; exit 77")
endif()
set_tests_properties(PythonPackage.LinkAndCodecs PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME FirmwareExecutable.PythonExamples
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/examples_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>
        ${VEXA_TEST_ATTESTATION_DIR})
set_tests_properties(FirmwareExecutable.PythonExamples PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
