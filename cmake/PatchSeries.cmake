# Our JUCE patch series, as scripts/juce_patches.sh reads it.
#
# lutewyrm_patch_series(<patch dir> <files var> <id var>)
#   <files var>: the patch files named in <patch dir>/series, in the order
#   they apply ("#" lines and blank lines are comments).
#   <id var>: the series' id, the first 12 hex digits of the SHA-256 of the
#   patches' diff sums, one a line, in series order. A patch's diff is the
#   file from its first line starting with "--- a/" to its end, every byte of
#   it, and its sum is the SHA-256 of those bytes written as lowercase hex
#   digits (two a byte, nothing between them), which CMake can compute
#   exactly. A header edit leaves the id as it is. patch_series_id in
#   scripts/juce_patches.sh computes the same.
# Stops with an error when the series names a file that is not there (or
# names one twice), when a patch file is not in the series, or when a patch
# has no diff.

# lutewyrm_patch_diff_start(<file as hex> <out var>): where the diff starts
# in the hex text (its first line starting with "--- a/"), or -1.
function(lutewyrm_patch_diff_start hex out_var)
    if(hex MATCHES "^2d2d2d20612f")
        set(${out_var} 0 PARENT_SCOPE)
        return()
    endif()
    set(offset 0)
    set(rest "${hex}")
    while(TRUE)
        string(FIND "${rest}" "0a2d2d2d20612f" at)     # "\n--- a/"
        if(at EQUAL -1)
            set(${out_var} -1 PARENT_SCOPE)
            return()
        endif()
        math(EXPR odd "${at} % 2")
        if(odd EQUAL 0)
            math(EXPR start "${offset} + ${at} + 2")
            set(${out_var} ${start} PARENT_SCOPE)
            return()
        endif()
        # Found across two bytes: look on from the next digit.
        math(EXPR skip "${at} + 1")
        math(EXPR offset "${offset} + ${skip}")
        string(SUBSTRING "${rest}" ${skip} -1 rest)
    endwhile()
endfunction()

function(lutewyrm_patch_series patch_dir files_var id_var)
    set(series "${patch_dir}/series")
    if(NOT EXISTS "${series}")
        message(FATAL_ERROR "No patch series: ${series} is missing.")
    endif()

    file(STRINGS "${series}" lines)
    set(names "")
    set(files "")
    set(sums "")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" name)
        if(name STREQUAL "" OR name MATCHES "^#")
            continue()
        endif()
        if(NOT EXISTS "${patch_dir}/${name}" OR IS_DIRECTORY "${patch_dir}/${name}")
            message(FATAL_ERROR "patches/series names ${name}, but there is no patches/${name}.")
        endif()
        list(FIND names "${name}" seen)
        if(NOT seen EQUAL -1)
            message(FATAL_ERROR "patches/series names ${name} twice.")
        endif()

        # Read as hex: read as text, CMake would drop the carriage returns of
        # the diff's CRLF lines (JUCE's sources have them).
        file(READ "${patch_dir}/${name}" hex HEX)
        lutewyrm_patch_diff_start("${hex}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "patches/${name} has no diff (no line starting with '--- a/').")
        endif()
        string(SUBSTRING "${hex}" ${at} -1 diff_hex)
        string(SHA256 diff_sum "${diff_hex}")
        string(APPEND sums "${diff_sum}\n")

        list(APPEND names "${name}")
        list(APPEND files "${patch_dir}/${name}")
    endforeach()

    file(GLOB present RELATIVE "${patch_dir}" "${patch_dir}/*.patch")
    foreach(name IN LISTS present)
        list(FIND names "${name}" listed)
        if(listed EQUAL -1)
            message(FATAL_ERROR "patches/${name} is not in patches/series: add its name where it applies, or remove the file.")
        endif()
    endforeach()

    if(names STREQUAL "")
        set(id "no patches")
    else()
        string(SHA256 id "${sums}")
        string(SUBSTRING "${id}" 0 12 id)
    endif()

    set(${files_var} "${files}" PARENT_SCOPE)
    set(${id_var} "${id}" PARENT_SCOPE)
endfunction()
