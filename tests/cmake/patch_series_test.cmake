# Run with: cmake -DSOURCE_DIR=<repo> -P patch_series_test.cmake
# The JUCE patch series' id, as the set-up (scripts/juce_patches.sh) and the
# build (cmake/PatchSeries.cmake) compute it: both give the same id; a header
# edit leaves it as it is; any byte of a diff (a carriage return included)
# and the order of the series change it; a series entry without its file and
# a patch file outside the series stop both with a message.
cmake_minimum_required(VERSION 3.22)

# As a child process: print the build's id of PATCH_DIR (or its error).
if(MODE STREQUAL "cmake_id")
    include("${SOURCE_DIR}/cmake/PatchSeries.cmake")
    lutewyrm_patch_series("${PATCH_DIR}" files id)
    message("id: ${id}")
    return()
endif()

set(work "${CMAKE_CURRENT_BINARY_DIR}/patch-series-test")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
set(failures 0)

# ids(<patch dir> <out var>): "<shell's id or error>|<build's id or error>".
function(ids dir out_var)
    execute_process(COMMAND bash -c "source '${SOURCE_DIR}/scripts/common.sh'; source '${SOURCE_DIR}/scripts/juce_patches.sh'; patch_dir='${dir}'; patch_series_id"
                    OUTPUT_VARIABLE shell_out ERROR_VARIABLE shell_err RESULT_VARIABLE shell_result)
    execute_process(COMMAND ${CMAKE_COMMAND} -DMODE=cmake_id -DSOURCE_DIR=${SOURCE_DIR} -DPATCH_DIR=${dir} -P "${CMAKE_CURRENT_LIST_FILE}"
                    OUTPUT_VARIABLE cmake_out ERROR_VARIABLE cmake_err RESULT_VARIABLE cmake_result)
    if(shell_result EQUAL 0)
        string(STRIP "${shell_out}" shell)
    else()
        string(STRIP "error: ${shell_err}" shell)
    endif()
    if(cmake_result EQUAL 0 AND cmake_err MATCHES "id: ([0-9a-f]+)")
        set(build "${CMAKE_MATCH_1}")
    else()
        string(REGEX REPLACE "[ \t\n]+" " " build "error: ${cmake_err}")
    endif()
    set(${out_var} "${shell}|${build}" PARENT_SCOPE)
endfunction()

function(check name condition)
    if(NOT ${condition})
        message(SEND_ERROR "${name}: ${ARGN}")
        math(EXPR failures "${failures} + 1")
        set(failures ${failures} PARENT_SCOPE)
    endif()
endfunction()

function(copy_series dir)
    file(REMOVE_RECURSE "${dir}")
    file(COPY "${SOURCE_DIR}/patches/" DESTINATION "${dir}")
endfunction()

function(edit file sed_expression)
    execute_process(COMMAND sed -i "${sed_expression}" "${file}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "sed '${sed_expression}' failed on ${file}")
    endif()
endfunction()

# The series as the tree has it: one id, both ways.
ids("${SOURCE_DIR}/patches" real)
string(REPLACE "|" ";" both "${real}")
list(GET both 0 real_shell)
list(GET both 1 real_build)
set(ok FALSE)
if(real_shell MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$"
   AND real_shell STREQUAL real_build)
    set(ok TRUE)
endif()
check("the same id both ways" ok "shell|build gave ${real}")
file(GLOB patches RELATIVE "${SOURCE_DIR}/patches" "${SOURCE_DIR}/patches/*.patch")
list(SORT patches)
list(GET patches 0 first)
list(GET patches 1 second)

# Header edits: the id stays.
copy_series("${work}/headers")
edit("${work}/headers/${first}" "s/^Last-Update: .*/Last-Update: 1999-01-01/")
edit("${work}/headers/${second}" "1s/^Description: /Description: Reworded: /")
ids("${work}/headers" headers)
set(ok FALSE)
if(headers STREQUAL "${real_shell}|${real_shell}")
    set(ok TRUE)
endif()
check("a header edit keeps the id" ok "got ${headers}, expected ${real_shell} both ways")

# One carriage return fewer in a diff (JUCE's sources have CRLF lines, and a
# text read drops them): a new id, the same both ways.
file(READ "${SOURCE_DIR}/patches/${first}" first_hex HEX)
if(first_hex MATCHES "0d0a")
    copy_series("${work}/carriage-return")
    edit("${work}/carriage-return/${first}" "0,/\\r$/s/\\r$//")
    ids("${work}/carriage-return" cr)
    string(REPLACE "|" ";" both "${cr}")
    list(GET both 0 cr_shell)
    list(GET both 1 cr_build)
    set(ok FALSE)
    if(NOT cr_shell STREQUAL real_shell AND cr_shell STREQUAL cr_build AND NOT cr_shell MATCHES "error")
        set(ok TRUE)
    endif()
    check("a diff without one carriage return has its own id" ok "got ${cr}, the real series has ${real_shell}")
else()
    message(STATUS "${first} has no carriage return: that case is not tried")
endif()

# Two patches swapped in the series: a new id, the same both ways.
copy_series("${work}/order")
edit("${work}/order/series" "s/^${first}$/SWAP/;s/^${second}$/${first}/;s/^SWAP$/${second}/")
ids("${work}/order" order)
string(REPLACE "|" ";" both "${order}")
list(GET both 0 order_shell)
list(GET both 1 order_build)
set(ok FALSE)
if(NOT order_shell STREQUAL real_shell AND order_shell STREQUAL order_build AND NOT order_shell MATCHES "error")
    set(ok TRUE)
endif()
check("another order has its own id" ok "got ${order}, the real series has ${real_shell}")

# A series entry without its file, and a patch file outside the series.
copy_series("${work}/missing")
file(REMOVE "${work}/missing/${first}")
ids("${work}/missing" missing)
set(ok FALSE)
if(missing MATCHES "^error: .*there is no patches/${first}.*\\|error: .*there is no patches/${first}")
    set(ok TRUE)
endif()
check("a series entry without its file is an error" ok "got ${missing}")

copy_series("${work}/unlisted")
file(WRITE "${work}/unlisted/9999-unlisted.patch" "--- a/x\n+++ b/x\n")
ids("${work}/unlisted" unlisted)
set(ok FALSE)
if(unlisted MATCHES "^error: .*9999-unlisted.patch is not in patches/series.*\\|error: .*9999-unlisted.patch is not in patches/series")
    set(ok TRUE)
endif()
check("a patch file outside the series is an error" ok "got ${unlisted}")

file(REMOVE_RECURSE "${work}")
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} case(s) failed")
endif()
message(STATUS "patch series id ${real_shell}: the same both ways, all cases passed")
