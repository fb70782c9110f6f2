# Runs one fuzzer with a fixed seed for FUZZ_SECONDS on a fresh copy of its
# seed corpus: the fuzzer writes into its first corpus folder, and the one in
# the repository must stay as committed.
#   cmake -DFUZZER=... -DSEEDS=... -DWORK=... -DMAX_LEN=... -P RunFuzzer.cmake

set(seconds 30)
if(DEFINED ENV{FUZZ_SECONDS})
    set(seconds "$ENV{FUZZ_SECONDS}")
endif()

file(REMOVE_RECURSE "${WORK}/corpus")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts")
file(COPY "${SEEDS}/" DESTINATION "${WORK}/corpus")

execute_process(
    COMMAND "${FUZZER}" -seed=1 -max_total_time=${seconds} -max_len=${MAX_LEN}
        -print_final_stats=1 "-artifact_prefix=${WORK}/artifacts/" "${WORK}/corpus"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${FUZZER} failed (${result}); the input that did it is in "
        "${WORK}/artifacts, run it again with: ${FUZZER} ${WORK}/artifacts/<file>")
endif()
