# Runs the reference generator into a scratch folder and compares what it
# writes with the committed docs.
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(COMMAND "${TOOL}" docs "${SCRATCH}" RESULT_VARIABLE status)

if(NOT status EQUAL 0)
    message(FATAL_ERROR "orvel-qrx docs failed with status ${status}")
endif()

file(GLOB written RELATIVE "${SCRATCH}" "${SCRATCH}/*.md")
set(stale "")

foreach(name IN LISTS written)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${SCRATCH}/${name}" "${DOCS}/${name}"
        RESULT_VARIABLE different)

    if(NOT different EQUAL 0)
        list(APPEND stale "docs/${name}")
    endif()
endforeach()

if(stale)
    message(FATAL_ERROR "out of date: ${stale}\nRegenerate them from the repository root with:\n"
        "  ${TOOL} docs docs")
endif()
