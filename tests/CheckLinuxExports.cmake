# Fails unless the shared library's dynamic symbol table defines exactly the
# three JNI entry points, and unless it needs nothing of the machine but the C
# and C++ runtimes (and a sanitizer's): libcurl is inside it, and no TLS
# library comes with it. Run as: cmake -DLIBRARY=<file> -P CheckLinuxExports.cmake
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

execute_process(COMMAND readelf --dynamic --wide "${LIBRARY}"
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
list(TRANSFORM needed REPLACE "Shared library: \\[([^]]+)\\]" "\\1")
foreach(library IN LISTS needed)
    if(NOT library MATCHES "^lib(c|m|stdc\\+\\+|gcc_s|asan|ubsan|tsan)\\.so\\.[0-9]+$")
        message(FATAL_ERROR "${LIBRARY} needs ${library}; it may need only the C and C++ runtimes")
    endif()
endforeach()
message(STATUS "needs: ${needed}")
