# Installs the build into a scratch root (DESTDIR) that already holds a
# user's files, and checks where things land: each plug-in folder gains only
# the plug-in itself (LV2 hosts read every folder in their path as a bundle),
# the demo goes once into the shared instrument library, and nothing the
# user had is gone.
#
# cmake -DBUILD_DIR=… -DSCRATCH=… -DVST_DIR=… -DVST3_DIR=… -DLV2_DIR=… -DLIBRARY_DIR=… -P InstallLayoutTest.cmake

file(REMOVE_RECURSE "${SCRATCH}")

# What the user had before.
set(user_files
    "${VST_DIR}/Other Synth.so"
    "${VST3_DIR}/Other Synth.vst3/Contents/x86_64-linux/Other Synth.so"
    "${LV2_DIR}/other.lv2/manifest.ttl"
    "${LIBRARY_DIR}/My Own/Piano.qrx")
foreach(user_file IN LISTS user_files)
    file(WRITE "${SCRATCH}${user_file}" "the user's\n")
endforeach()

execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${SCRATCH}" "${CMAKE_COMMAND}" --install "${BUILD_DIR}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "install failed: ${output}")
endif()

function(expect_entries folder)
    file(GLOB entries RELATIVE "${SCRATCH}${folder}" "${SCRATCH}${folder}/*")
    list(SORT entries)
    set(expected ${ARGN})
    list(SORT expected)
    if(NOT entries STREQUAL expected)
        message(FATAL_ERROR "${folder} holds \"${entries}\", expected \"${expected}\"")
    endif()
endfunction()

expect_entries("${VST_DIR}" "Orvel Sampler Player.so" "Other Synth.so")
expect_entries("${VST3_DIR}" "Orvel Sampler Player.vst3" "Other Synth.vst3")
expect_entries("${LV2_DIR}" "Orvel Sampler Player.lv2" "other.lv2")
expect_entries("${LIBRARY_DIR}"
    "My Own" "Orvel Demo Keys (WAV).qrx" "Orvel Demo Keys.qrx" "Samples" "demo.mid")

foreach(user_file IN LISTS user_files)
    file(READ "${SCRATCH}${user_file}" content)
    if(NOT content STREQUAL "the user's\n")
        message(FATAL_ERROR "${user_file} changed")
    endif()
endforeach()

file(REMOVE_RECURSE "${SCRATCH}")
