# Fails unless the DLL is a PE32+ x86-64 image named korvalunelib.dll in its
# export directory, exports exactly the three JNI entry points and imports
# from Windows' own DLLs only (a game ships no mingw runtime beside it).
# Run as: cmake -DLIBRARY=<file> -DOBJDUMP=<mingw objdump> -P CheckWindowsExports.cmake
execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}"
    OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
endif()

set(problems "")
if(NOT dump MATCHES "file format pei-x86-64" OR NOT dump MATCHES "Magic[\t ]+020b[\t ]+\\(PE32\\+\\)")
    string(APPEND problems "not a PE32+ x86-64 image\n")
endif()

string(REGEX MATCH "The Export Tables[^\n]*\n(.*)" exports "${dump}")
string(REGEX MATCH "\nName[\t ]+[0-9a-fA-F]+ ([^\n]*)" ignored "${exports}")
if(NOT CMAKE_MATCH_1 STREQUAL "korvalunelib.dll")
    string(APPEND problems "export directory names '${CMAKE_MATCH_1}'\n")
endif()

# The name table runs from its heading to the first empty line.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" table "${exports}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
set(names "")
foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
    list(APPEND names "${name}")
endforeach()
list(SORT names)
include(${CMAKE_CURRENT_LIST_DIR}/ExpectedExports.cmake)
if(NOT names STREQUAL expected_exports)
    string(APPEND problems "exports:\n  ${names}\nexpected:\n  ${expected_exports}\n")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
if(NOT imports)
    string(APPEND problems "no imports found: the dump is not what this check reads\n")
endif()
foreach(import IN LISTS imports)
    string(TOLOWER "${import}" lower)
    if(NOT lower MATCHES "^(kernel32|user32|advapi32|msvcrt|ucrtbase|ws2_32|bcrypt|crypt32|ntdll|shell32|ole32)\\.dll$"
       AND NOT lower MATCHES "^api-ms-win-[a-z0-9-]+\\.dll$")
        string(APPEND problems "imports from ${import}, which Windows does not provide\n")
    endif()
endforeach()

if(problems)
    message(FATAL_ERROR "${LIBRARY}:\n${problems}")
endif()
message(STATUS "exports: ${names}; imports: ${imports}")
