# Fails unless the shared library's dynamic symbol table defines exactly the
# three JNI entry points. Run as: cmake -DLIBRARY=<file> -P CheckLinuxExports.cmake
execute_process(COMMAND nm -D --defined-only "${LIBRARY}"
    OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^ \n]+\n" names "${symbols}")
list(TRANSFORM names STRIP)
list(SORT names)
include(${CMAKE_CURRENT_LIST_DIR}/ExpectedExports.cmake)
if(NOT names STREQUAL expected_exports)
    message(FATAL_ERROR "exports of ${LIBRARY}:\n  ${names}\nexpected:\n  ${expected_exports}")
endif()
message(STATUS "exports: ${names}")
