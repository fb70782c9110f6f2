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
set(expected
    Java_KorvaluneSDKJNI_deleteAchievement
    Java_KorvaluneSDKJNI_setSimul
    Java_KorvaluneSDKJNI_unlockAchievement)
if(NOT names STREQUAL expected)
    message(FATAL_ERROR "exports of ${LIBRARY}:\n  ${names}\nexpected:\n  ${expected}")
endif()
message(STATUS "exports: ${names}")
