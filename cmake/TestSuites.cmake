# One CTest test per GoogleTest suite of a test program: the suite's cases run in one process.
# Starting a sanitized program (and the app's Qt) costs more than most quick cases take, so the
# quick programs are run a suite at a time; a suite is a group of related cases, so a failure
# still names where to look (and the program's output names the case).
#
#   vesk_add_test_suites(TARGET [TIMEOUT seconds] [ENVIRONMENT VAR=value ...])
#
# The suites are listed after each build of TARGET, as gtest_discover_tests lists cases.
set(VESK_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TestSuitesList.cmake)

function(vesk_add_test_suites target)
    cmake_parse_arguments(ARG "" "TIMEOUT" "ENVIRONMENT" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
    # A list cannot ride on one -D: the environment goes joined by "|", which no value here holds.
    string(REPLACE ";" "|" environment "${ARG_ENVIRONMENT}")
    add_custom_command(TARGET ${target} POST_BUILD
        BYPRODUCTS ${ctest_file}
        COMMAND ${CMAKE_COMMAND}
            -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
            -D "TEST_TIMEOUT=${ARG_TIMEOUT}"
            -D "TEST_ENVIRONMENT=${environment}"
            -D "CTEST_FILE=${ctest_file}"
            -P ${VESK_TEST_SUITES_SCRIPT}
        VERBATIM)
    # Before the program is built there is nothing to list: CTest then shows it as not built.
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
    file(WRITE ${include_file}
        "if(EXISTS \"${ctest_file}\")\n"
        "  include(\"${ctest_file}\")\n"
        "else()\n"
        "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
