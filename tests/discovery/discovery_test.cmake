# Checks kalu_test_discover_tests from the outside: configures and builds a
# small project whose test programs are stand-ins (lister.cpp), then looks at
# the tests ctest sees and at how it judges them.
#
#   cmake -DDISCOVER_SCRIPT=<KaluTestDiscover.cmake> -DLISTER_SOURCE=<lister.cpp>
#         -DWORK_DIR=<scratch directory> -DGENERATOR=<generator>
#         -DCXX_COMPILER=<compiler> -P discovery_test.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var DISCOVER_SCRIPT LISTER_SOURCE WORK_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(source_dir "${WORK_DIR}/src")
set(build_dir "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${source_dir}" "${build_dir}")
file(COPY "${LISTER_SOURCE}" DESTINATION "${source_dir}")

set(project [==[
cmake_minimum_required(VERSION 3.25)
project(discovery_check LANGUAGES CXX)
include([=[@DISCOVER_SCRIPT@]=])
enable_testing()

add_executable(lister lister.cpp)
kalu_test_discover_tests(lister
  TEST_PREFIX "pre["
  TEST_SUFFIX "]$"
  EXTRA_ARGS "a b" "c;d" "" "[e]"
  PROPERTIES LABELS "x;y" TIMEOUT 17)

add_executable(lister_pre lister.cpp)
kalu_test_discover_tests(lister_pre DISCOVERY_MODE PRE_TEST TIMEOUT 2.5)

add_executable(runner_like lister.cpp)
target_compile_definitions(runner_like PRIVATE FILE_PREFIX="run_")
kalu_test_discover_tests(runner_like TEST_PREFIX "run." DISCOVERY_MODE PRE_TEST)
]==])
string(REPLACE "@DISCOVER_SCRIPT@" "${DISCOVER_SCRIPT}" project "${project}")
file(WRITE "${source_dir}/CMakeLists.txt" "${project}")

# Names that CMake lists, brackets, variable references or quoting would
# mangle. Kept one per variable: a list would mangle them here too.
set(name_0 [=[plain::name]=])
set(name_1 [=[with space]=])
set(name_2 [=[semi;colon]=])
set(name_3 [=[[bracket]s]=])
set(name_4 [==[close]]=] bracket]==])
set(name_5 [=[open[[=[ bracket]=])
set(name_6 [=[dollar${x}$y]=])
set(name_7 [=[quote"back\slash\]=])
set(name_8 [=[at@a@s@c@]=])
set(name_9 [=[hash # sign]=])
set(name_10 [=[colon: test]=])
set(name_11 [=[trailing ]=])
set(name_12 [=[café]=])
# Names that would be options if they came before the end-of-options marker.
set(name_13 [=[-leading dash]=])
set(name_14 [=[--exact]=])
set(name_15 [=[--]=])
set(name_count 16)
math(EXPR last_name "${name_count} - 1")
set(ignored_name 3)

function(fail_check message)
  message(FATAL_ERROR "discovery check failed: ${message}")
endfunction()

# Runs a command in the build directory; sets <prefix>_output (standard
# output and error) and <prefix>_result.
function(run prefix)
  execute_process(COMMAND ${ARGN}
    WORKING_DIRECTORY "${build_dir}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  set(${prefix}_output "${output}" PARENT_SCOPE)
  set(${prefix}_result "${result}" PARENT_SCOPE)
endfunction()

function(build target)
  run(build "${CMAKE_COMMAND}" --build "${build_dir}" --target ${target})
  set(build_output "${build_output}" PARENT_SCOPE)
  set(build_result "${build_result}" PARENT_SCOPE)
endfunction()

# The tests ctest would run, as ctest's JSON description.
function(ctest_tests out)
  run(ctest "${CMAKE_CTEST_COMMAND}" --show-only=json-v1)
  if(NOT ctest_result EQUAL 0)
    fail_check("ctest --show-only failed:\n${ctest_output}")
  endif()
  string(JSON tests GET "${ctest_output}" tests)
  set(${out} "${tests}" PARENT_SCOPE)
endfunction()

# Sets `out` to the JSON object of the test named `name`, or to "".
function(find_test out tests name)
  set(${out} "" PARENT_SCOPE)
  string(JSON count LENGTH "${tests}")
  if(count EQUAL 0)
    return()
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON test_name GET "${tests}" ${i} name)
    if(test_name STREQUAL name)
      string(JSON test GET "${tests}" ${i})
      set(${out} "${test}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Sets `out` to the JSON value of a test's property, or to "".
function(test_property out test property)
  set(${out} "" PARENT_SCOPE)
  string(JSON count ERROR_VARIABLE missing LENGTH "${test}" properties)
  if(missing OR count EQUAL 0)
    return()
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON property_name GET "${test}" properties ${i} name)
    if(property_name STREQUAL property)
      string(JSON value GET "${test}" properties ${i} value)
      set(${out} "${value}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

function(expect_test_count tests expected)
  string(JSON count LENGTH "${tests}")
  if(NOT count EQUAL expected)
    fail_check("ctest sees ${count} tests instead of ${expected}:\n${tests}")
  endif()
endfunction()

# The test `name` exists, and its command is `program` followed by `args`,
# compared one by one (ARGN would split them at semicolons).
function(expect_command tests name program)
  find_test(test "${tests}" "${name}")
  if(test STREQUAL "")
    fail_check("no test named '${name}'")
  endif()
  string(JSON count LENGTH "${test}" command)
  math(EXPR expected_count "${ARGC} - 2")
  if(NOT count EQUAL expected_count)
    fail_check("test '${name}' has ${count} command words instead of ${expected_count}:\n${test}")
  endif()
  string(JSON word GET "${test}" command 0)
  if(NOT word STREQUAL "${build_dir}/${program}")
    fail_check("test '${name}' runs '${word}'")
  endif()
  if(ARGC LESS 4)
    return()
  endif()
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 3 ${last})
    math(EXPR position "${i} - 2")
    string(JSON word GET "${test}" command ${position})
    if(NOT word STREQUAL "${ARGV${i}}")
      fail_check("test '${name}': command word ${position} is '${word}' instead of '${ARGV${i}}'")
    endif()
  endforeach()
endfunction()

# The given placeholder test exists, and running it fails with `text`.
function(expect_failing_placeholder tests name text)
  find_test(test "${tests}" "${name}")
  if(test STREQUAL "")
    fail_check("no test named '${name}' among:\n${tests}")
  endif()
  run(ctest "${CMAKE_CTEST_COMMAND}" --output-on-failure -R "^${name}$")
  if(ctest_result EQUAL 0)
    fail_check("placeholder test '${name}' passed:\n${ctest_output}")
  endif()
  string(FIND "${ctest_output}" "${text}" found)
  if(found EQUAL -1)
    fail_check("placeholder test '${name}' does not say '${text}':\n${ctest_output}")
  endif()
endfunction()

function(write_listing prefix status)
  set(listing "")
  foreach(i RANGE ${last_name})
    string(APPEND listing "${name_${i}}: test\n")
  endforeach()
  # Benchmarks are not registered, whatever their names.
  string(APPEND listing "bench: benchmark\n" "x: test: benchmark\n")
  file(WRITE "${build_dir}/${prefix}listing.txt" "${listing}")
  file(WRITE "${build_dir}/${prefix}ignored.txt" "${name_${ignored_name}}: test\n")
  file(WRITE "${build_dir}/${prefix}status.txt" "${status}")
endfunction()

# The stand-in's listing is that of the odd names above.
function(expect_odd_names tests)
  foreach(i RANGE ${last_name})
    set(name "${name_${i}}")
    expect_command("${tests}" "pre[${name}]$" lister --exact "a b" "c;d" "" "[e]" -- "${name}")
    expect_command("${tests}" "${name}" lister_pre --exact -- "${name}")

    find_test(test "${tests}" "pre[${name}]$")
    test_property(labels "${test}" LABELS)
    string(JSON labels_count LENGTH "${labels}")
    if(NOT labels_count EQUAL 2)
      fail_check("test 'pre[${name}]$' has the labels ${labels}")
    endif()
    test_property(timeout "${test}" TIMEOUT)
    test_property(directory "${test}" WORKING_DIRECTORY)
    if(NOT timeout EQUAL 17 OR NOT directory STREQUAL build_dir)
      fail_check("test 'pre[${name}]$' has TIMEOUT ${timeout}, WORKING_DIRECTORY ${directory}")
    endif()
    # A TIMEOUT reaches both the runner (its hard limit) and CTest.
    find_test(pre_test "${tests}" "${name}")
    test_property(pre_timeout "${pre_test}" TIMEOUT)
    test_property(pre_environment "${pre_test}" ENVIRONMENT_MODIFICATION)
    if(NOT pre_timeout EQUAL 2.5 OR NOT pre_environment MATCHES "KALU_TEST_TIMEOUT=set:2\\.5")
      fail_check("test '${name}' has TIMEOUT ${pre_timeout}, ENVIRONMENT_MODIFICATION ${pre_environment}")
    endif()
    # Only tests listed as ignored may be reported as skipped.
    test_property(skip "${test}" SKIP_REGULAR_EXPRESSION)
    if(i EQUAL ignored_name AND skip STREQUAL "")
      fail_check("ignored test 'pre[${name}]$' has no SKIP_REGULAR_EXPRESSION")
    elseif(NOT i EQUAL ignored_name AND NOT skip STREQUAL "")
      fail_check("test 'pre[${name}]$' has a SKIP_REGULAR_EXPRESSION")
    endif()
  endforeach()
endfunction()

# How ctest judges the runner's output of an `--exact` run: name, listed as
# ignored, output, exit status, verdict. (The outputs are shortened so that
# they hold no semicolon.)
set(run_cases
  "t0|1|\nrunning 1 test\ntest t0 ... ignored\n\ntest result: ok. 0 passed, 1 ignored\n\n|0|Skipped"
  "t1|1|\nrunning 1 test\ntest t1 ... ignored, too slow\n\ntest result: ok.\n\n|0|Skipped"
  "t2|1|\nrunning 1 test\ni\n\ntest result: ok.\n\n|0|Skipped"
  "t3|1|\nrunning 1 test (shuffle seed: 7)\ntest t3 ... ignored\n\ntest result: ok.\n\n|0|Skipped"
  "t4|1|\nrunning 1 test\ntest t4 ... FAILED\n\nfailures:\n\n---- t4 stdout ----\ntest t4 ... ignored\n\nfailures:\n    t4\n\ntest result: FAILED.\n\n|101|Failed"
  "t5|0|\nrunning 1 test\ntest t5 ... ignored\n\ntest result: ok.\n\n|0|Passed"
  "t6|0|\nrunning 0 tests\n\ntest result: ok. 0 passed, 0 ignored\n\n|0|Failed"
  "t7|0|\nrunning 1 test\ntest t7 ... ok\n\ntest result: ok.\n\n|0|Passed"
  "t8|0|\nrunning 1 test\ntest t8 ... FAILED\n\ntest result: FAILED.\n\n|101|Failed")

function(write_run_cases)
  set(listing "")
  set(ignored "")
  foreach(case IN LISTS run_cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 name)
    list(GET fields 1 is_ignored)
    list(GET fields 2 output)
    list(GET fields 3 status)
    string(APPEND listing "${name}: test\n")
    if(is_ignored)
      string(APPEND ignored "${name}: test\n")
    endif()
    file(WRITE "${build_dir}/${name}.out" "${output}")
    file(WRITE "${build_dir}/${name}.status" "${status}")
  endforeach()
  file(WRITE "${build_dir}/run_listing.txt" "${listing}")
  file(WRITE "${build_dir}/run_ignored.txt" "${ignored}")
endfunction()

function(expect_run_verdicts)
  run(ctest "${CMAKE_CTEST_COMMAND}" -R "^run\\.")
  foreach(case IN LISTS run_cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 name)
    list(GET fields 4 verdict)
    if(NOT ctest_output MATCHES "Test +#[0-9]+: run\\.${name} [ .]*(\\*\\*\\*)?([A-Za-z]+)")
      fail_check("no verdict for run.${name}:\n${ctest_output}")
    endif()
    if(NOT CMAKE_MATCH_2 STREQUAL verdict)
      fail_check("run.${name} is ${CMAKE_MATCH_2} instead of ${verdict}:\n${ctest_output}")
    endif()
  endforeach()
endfunction()

# Configured but not built: every program shows up as a failing test.
run(configure "${CMAKE_COMMAND}" -S "${source_dir}" -B "${build_dir}" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
if(NOT configure_result EQUAL 0)
  fail_check("configuring the project failed:\n${configure_output}")
endif()
ctest_tests(tests)
expect_test_count("${tests}" 3)
expect_failing_placeholder("${tests}" lister_NOT_BUILT "has not been built yet")
expect_failing_placeholder("${tests}" lister_pre_NOT_BUILT "has not been built yet")

# Listings with odd names: after the build (lister) and at test time
# (lister_pre, runner_like).
write_listing("" 0)
write_run_cases()
build(all)
if(NOT build_result EQUAL 0)
  fail_check("building the project failed:\n${build_output}")
endif()
ctest_tests(tests)
list(LENGTH run_cases run_count)
math(EXPR expected "2 * ${name_count} + ${run_count}")
expect_test_count("${tests}" ${expected})
expect_odd_names("${tests}")
expect_run_verdicts()

# A listing that exits with a failure status: the post-build listing fails
# the build, the test-time one a placeholder test.
file(WRITE "${build_dir}/status.txt" "3")
file(TOUCH "${source_dir}/lister.cpp")
build(lister_pre)
build(lister)
if(build_result EQUAL 0)
  fail_check("the build passed although the listing failed:\n${build_output}")
endif()
string(FIND "${build_output}" "listing the tests of lister failed (3)" found)
if(found EQUAL -1)
  fail_check("the failed build does not name the listing's failure:\n${build_output}")
endif()
ctest_tests(tests)
math(EXPR expected_failing "${run_count} + 2")
expect_test_count("${tests}" ${expected_failing})
expect_failing_placeholder("${tests}" lister_DISCOVERY_FAILED "listing the tests of lister failed (3)")
expect_failing_placeholder("${tests}" lister_pre_DISCOVERY_FAILED
  "listing the tests of lister_pre failed (3)")

# A listing with a line that is neither a test nor a benchmark.
file(WRITE "${build_dir}/listing.txt" "good: test\nstray output\n")
file(WRITE "${build_dir}/status.txt" "0")
file(TOUCH "${source_dir}/lister.cpp")
build(lister_pre)
build(lister)
# message() reflows the text, so the two parts are looked for apart.
string(FIND "${build_output}" "listing the tests of lister gave an unexpected line" found)
string(FIND "${build_output}" "stray output" found_line)
if(build_result EQUAL 0 OR found EQUAL -1 OR found_line EQUAL -1)
  fail_check("a stray line in the listing did not fail the build:\n${build_output}")
endif()
ctest_tests(tests)
expect_failing_placeholder("${tests}" lister_pre_DISCOVERY_FAILED "unexpected line:\n  stray output")

# A good listing again: both ways of discovery recover.
write_listing("" 0)
file(TOUCH "${source_dir}/lister.cpp")
build(all)
if(NOT build_result EQUAL 0)
  fail_check("building the project failed:\n${build_output}")
endif()
ctest_tests(tests)
expect_test_count("${tests}" ${expected})
expect_odd_names("${tests}")

file(REMOVE_RECURSE "${WORK_DIR}")
