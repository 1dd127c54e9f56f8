# Registers the tests of a kalu_test program with CTest, one CTest test per
# test, found by asking the program for its listing.
#
#   kalu_test_discover_tests(<target>
#     [EXTRA_ARGS <arg>...]           added to every test's command line
#     [TEST_PREFIX <prefix>]          put before every CTest test name
#     [TEST_SUFFIX <suffix>]          put after every CTest test name
#     [PROPERTIES <name> <value>...]  set on every discovered test
#     [WORKING_DIRECTORY <dir>]       of the listing and of every test
#                                     (default: the current binary directory)
#     [DISCOVERY_TIMEOUT <seconds>]   for the listing (default: 30)
#     [TIMEOUT <seconds>]             a hard time limit per test: the runner's
#                                     KALU_TEST_TIMEOUT and CTest's TIMEOUT
#     [DISCOVERY_MODE POST_BUILD|PRE_TEST])
#
# The program is run as `<program> --list --format terse`. Every line
# "<name>: test" becomes a CTest test named <prefix><name><suffix> that runs
# `<program> --exact <extra args> -- <name>`; benchmarks are not registered.
# The name comes after the end-of-options marker, so a name that begins with
# "-" is never read as options.
#
# - POST_BUILD (the default) lists the tests right after every link of the
#   target, so a program whose listing fails fails the build.
# - PRE_TEST lists them when ctest starts, whenever the program changed since
#   the last listing; a failed listing shows up as a failing test named
#   <target>_DISCOVERY_FAILED, and the listing is retried on the next ctest.
# A program that has not been built yet shows up as a failing test named
# <target>_NOT_BUILT.
#
# A test with tags gets them as its LABELS, so that `ctest -L <tag>` selects
# it; they come from a third listing, in the JSON format.
#
# Tests marked ignored in the program are reported by ctest as skipped: with
# `--exact` the runner reports them as ignored without running them (unless
# EXTRA_ARGS asks for ignored tests to run). A test whose `--exact` run
# selects nothing fails, since it would otherwise pass without having checked
# anything. Both rules read the console report; with EXTRA_ARGS choosing
# another format, only the exit status counts.
#
# Test names and arguments may hold any character except a line feed: they
# travel as bracket arguments, never as CMake lists. A property value that is
# a list is written as one argument with the elements separated by ";".
#
# The target must be an executable created in the directory that calls this
# function, and that directory (or a parent) must call enable_testing().
#
# Run as a script (`cmake -D KALU_TEST_DISCOVER_PARAMS=<file> -P <this file>`)
# the file performs the post-build listing.

include_guard(GLOBAL)
# Also read by ctest and as a script, where no project sets the policies; the
# functions keep the policies in force where they are defined.
cmake_policy(VERSION 3.25)

# Text as a CMake bracket argument: its content is taken literally, so
# semicolons, brackets, dollars, quotes and backslashes need no escaping.
function(_kalu_test_bracket out text)
  set(equals "")
  while(TRUE)
    string(FIND "${text}]" "]${equals}]" found)
    if(found EQUAL -1)
      break()
    endif()
    string(APPEND equals "=")
  endwhile()
  # A line feed right after the opening bracket would be dropped.
  set(lead "")
  if(text MATCHES "^\n")
    set(lead "\n")
  endif()
  set(${out} "[${equals}[${lead}${text}]${equals}]" PARENT_SCOPE)
endfunction()

# Program output made safe to split into a CMake list at line feeds: the
# characters with a meaning in lists (";", "[", "]", "\") become "@"
# sequences. _kalu_test_decode reverses it.
function(_kalu_test_encode out text)
  string(REPLACE "@" "@a" text "${text}")
  string(REPLACE "\\" "@b" text "${text}")
  string(REPLACE ";" "@s" text "${text}")
  string(REPLACE "[" "@o" text "${text}")
  string(REPLACE "]" "@c" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(_kalu_test_decode out text)
  # Every "@" of an encoded text starts a pair, so "@a" goes last.
  string(REPLACE "@c" "]" text "${text}")
  string(REPLACE "@o" "[" text "${text}")
  string(REPLACE "@s" ";" text "${text}")
  string(REPLACE "@b" "\\" text "${text}")
  string(REPLACE "@a" "@" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A CTest test that fails and prints `message` (as ctest --output-on-failure
# shows it), standing in for tests that could not be registered.
function(_kalu_test_failing_test_code out name cmake message)
  _kalu_test_bracket(name_arg "${name}")
  _kalu_test_bracket(cmake_arg "${cmake}")
  _kalu_test_bracket(message_arg "${message}")
  set(${out}
    "add_test(${name_arg} ${cmake_arg} -E echo ${message_arg})\nset_tests_properties(${name_arg} PROPERTIES WILL_FAIL TRUE)\n"
    PARENT_SCOPE)
endfunction()

# Runs one listing of the program; sets `out` to its standard output and
# `error_out` to a description of the failure, or to "" on success.
function(_kalu_test_run_listing out error_out)
  set(command "${_kalu_test_executable}" --list --format terse ${ARGN})
  if(ARGN STREQUAL "JSON")
    # The JSON format is behind the experimental gate.
    set(command "${_kalu_test_cmake}" -E env KALU_TEST_EXPERIMENTAL=1 "${_kalu_test_executable}"
        -Z unstable-options --list --format json)
  endif()
  execute_process(
    COMMAND ${command}
    WORKING_DIRECTORY "${_kalu_test_working_directory}"
    TIMEOUT "${_kalu_test_timeout}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
  set(${out} "${output}" PARENT_SCOPE)
  if(result STREQUAL "0")
    set(${error_out} "" PARENT_SCOPE)
  else()
    string(REPLACE ";" " " shown "${command}")
    set(${error_out}
      "listing the tests of ${_kalu_test_target} failed (${result}):\n  ${shown}\n${output}${errors}"
      PARENT_SCOPE)
  endif()
endfunction()

# Lists the tests of the program described by `params_file` and writes the
# CTest code that registers them to the tests file named there. Sets
# `error_out` to a description of the failure, or to "" on success; on
# failure the tests file is left untouched.
function(_kalu_test_discover params_file error_out)
  include("${params_file}")
  set(${error_out} "" PARENT_SCOPE)

  _kalu_test_run_listing(listing error --ignored)
  if(NOT error STREQUAL "")
    set(${error_out} "${error}" PARENT_SCOPE)
    return()
  endif()
  # Ignored tests, one per line between line feeds, for a substring search
  # that cannot match part of a name.
  _kalu_test_encode(ignored "\n${listing}")
  string(REGEX REPLACE ": test\n" "\n" ignored "${ignored}")

  # Tags, from the JSON listing: a variable per tagged test, named after its
  # encoded name, holding its tags as a CMake list.
  _kalu_test_run_listing(json_listing error JSON)
  if(NOT error STREQUAL "")
    set(${error_out} "${error}" PARENT_SCOPE)
    return()
  endif()
  _kalu_test_encode(json_listing "${json_listing}")
  string(REPLACE "\n" ";" json_lines "${json_listing}")
  foreach(json_line IN LISTS json_lines)
    if(NOT json_line MATCHES "\"event\": \"discovered\"" OR NOT json_line MATCHES "\"tags\": ")
      continue()
    endif()
    _kalu_test_decode(json_line "${json_line}")
    string(JSON tagged_name GET "${json_line}" name)
    string(JSON tags GET "${json_line}" tags)
    _kalu_test_encode(tagged_name "${tagged_name}")
    string(REPLACE "," ";" tags "${tags}")
    set("_kalu_test_tags_${tagged_name}" "${tags}")
  endforeach()

  _kalu_test_run_listing(listing error)
  if(NOT error STREQUAL "")
    set(${error_out} "${error}" PARENT_SCOPE)
    return()
  endif()

  _kalu_test_bracket(executable_arg "${_kalu_test_executable}")
  _kalu_test_bracket(directory_arg "${_kalu_test_working_directory}")
  # An `--exact` run that selects nothing begins like this (console formats).
  _kalu_test_bracket(nothing_ran_arg "^\nrunning 0 tests")
  # An ignored test that was not run: its line in the `Pretty` format, its
  # mark in the `Terse` format, right after the run's first line.
  _kalu_test_bracket(ignored_arg
    "^\nrunning 1 test[^\n]*\n(test [^\n]* \\.\\.\\. ignored|i\n)")

  set(code "# Generated by kalu_test_discover_tests for ${_kalu_test_target}.\n")
  _kalu_test_encode(listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line STREQUAL "" OR line MATCHES ": benchmark$")
      continue()
    endif()
    if(NOT line MATCHES "^(.*): test$")
      _kalu_test_decode(line "${line}")
      set(${error_out}
        "listing the tests of ${_kalu_test_target} gave an unexpected line:\n  ${line}"
        PARENT_SCOPE)
      return()
    endif()
    set(encoded_name "${CMAKE_MATCH_1}")
    _kalu_test_decode(name "${encoded_name}")
    _kalu_test_bracket(name_arg "${name}")
    _kalu_test_bracket(test_name_arg "${_kalu_test_prefix}${name}${_kalu_test_suffix}")
    string(APPEND code
      "add_test(${test_name_arg} ${executable_arg} --exact${_kalu_test_args_code} -- ${name_arg})\n"
      "set_tests_properties(${test_name_arg} PROPERTIES"
      " WORKING_DIRECTORY ${directory_arg} FAIL_REGULAR_EXPRESSION ${nothing_ran_arg}")
    string(FIND "${ignored}" "\n${encoded_name}\n" found)
    if(NOT found EQUAL -1)
      string(APPEND code " SKIP_REGULAR_EXPRESSION ${ignored_arg}")
    endif()
    if(DEFINED "_kalu_test_tags_${encoded_name}")
      _kalu_test_bracket(labels_arg "${_kalu_test_tags_${encoded_name}}")
      string(APPEND code " LABELS ${labels_arg}")
    endif()
    string(APPEND code "${_kalu_test_properties_code})\n")
  endforeach()

  # Written whole and then renamed, so ctest never reads half a file.
  file(WRITE "${_kalu_test_tests_file}.tmp" "${code}")
  file(RENAME "${_kalu_test_tests_file}.tmp" "${_kalu_test_tests_file}")
endfunction()

# The post-build step: a failed listing fails the build, and also leaves a
# failing test behind for the case that the build tool does not retry it.
function(_kalu_test_discover_after_build params_file)
  _kalu_test_discover("${params_file}" error)
  if(NOT error STREQUAL "")
    include("${params_file}")
    _kalu_test_failing_test_code(code "${_kalu_test_target}_DISCOVERY_FAILED"
      "${_kalu_test_cmake}" "${error}")
    file(WRITE "${_kalu_test_tests_file}" "${code}")
    message(FATAL_ERROR "${error}")
  endif()
endfunction()

# Called by ctest through the target's test include file.
function(_kalu_test_register params_file mode target cmake)
  if(NOT EXISTS "${params_file}")
    # A multi-configuration build asked for a configuration it never generated.
    _kalu_test_failing_test_code(code "${target}_NOT_BUILT" "${cmake}"
      "${target} has no tests for configuration '${CTEST_CONFIGURATION_TYPE}'; give ctest the -C of a generated configuration")
    cmake_language(EVAL CODE "${code}")
    return()
  endif()
  include("${params_file}")
  if(NOT EXISTS "${_kalu_test_executable}")
    _kalu_test_failing_test_code(code "${target}_NOT_BUILT" "${cmake}"
      "${_kalu_test_executable} has not been built yet; build it before running ctest")
    cmake_language(EVAL CODE "${code}")
    return()
  endif()
  if(mode STREQUAL "PRE_TEST")
    if(NOT EXISTS "${_kalu_test_tests_file}"
       OR "${_kalu_test_executable}" IS_NEWER_THAN "${_kalu_test_tests_file}"
       OR "${params_file}" IS_NEWER_THAN "${_kalu_test_tests_file}")
      _kalu_test_discover("${params_file}" error)
      if(NOT error STREQUAL "")
        file(REMOVE "${_kalu_test_tests_file}")
        _kalu_test_failing_test_code(code "${target}_DISCOVERY_FAILED" "${cmake}" "${error}")
        cmake_language(EVAL CODE "${code}")
        return()
      endif()
    endif()
  elseif(NOT EXISTS "${_kalu_test_tests_file}")
    _kalu_test_failing_test_code(code "${target}_NOT_BUILT" "${cmake}"
      "the tests of ${target} have not been listed yet; build it before running ctest")
    cmake_language(EVAL CODE "${code}")
    return()
  endif()
  include("${_kalu_test_tests_file}")
endfunction()

function(kalu_test_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "TEST_PREFIX;TEST_SUFFIX;WORKING_DIRECTORY;DISCOVERY_TIMEOUT;DISCOVERY_MODE;TIMEOUT"
    "EXTRA_ARGS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kalu_test_discover_tests: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET "${target}")
    message(FATAL_ERROR "kalu_test_discover_tests: no target named '${target}'")
  endif()
  get_target_property(type "${target}" TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "kalu_test_discover_tests: '${target}' is not an executable")
  endif()
  if(NOT DEFINED arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  # The listing and ctest would each resolve a relative one differently.
  get_filename_component(arg_WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}" ABSOLUTE
                         BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  if(NOT DEFINED arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 30)
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT MATCHES "^[0-9]+(\\.[0-9]+)?$")
    message(FATAL_ERROR
      "kalu_test_discover_tests: DISCOVERY_TIMEOUT must be a number of seconds, not '${arg_DISCOVERY_TIMEOUT}'")
  endif()
  if(NOT DEFINED arg_DISCOVERY_MODE)
    set(arg_DISCOVERY_MODE POST_BUILD)
  endif()
  if(NOT arg_DISCOVERY_MODE MATCHES "^(POST_BUILD|PRE_TEST)$")
    message(FATAL_ERROR
      "kalu_test_discover_tests: DISCOVERY_MODE must be POST_BUILD or PRE_TEST, not '${arg_DISCOVERY_MODE}'")
  endif()

  # The arguments and properties as CTest code, each one bracketed.
  set(args_code "")
  foreach(arg IN LISTS arg_EXTRA_ARGS)
    _kalu_test_bracket(arg "${arg}")
    string(APPEND args_code " ${arg}")
  endforeach()
  set(properties_code "")
  set(count 0)
  foreach(item IN LISTS arg_PROPERTIES)
    _kalu_test_bracket(item "${item}")
    string(APPEND properties_code " ${item}")
    math(EXPR count "${count} + 1")
  endforeach()
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "kalu_test_discover_tests: PROPERTIES needs a value after every name")
  endif()
  # The runner ends a test at the limit and reports it with what it printed;
  # CTest's own limit is the same, for a program that does not get that far.
  if(DEFINED arg_TIMEOUT)
    if(NOT arg_TIMEOUT MATCHES "^[0-9]+(\\.[0-9]+)?$" OR arg_TIMEOUT MATCHES "^0+(\\.0*)?$")
      message(FATAL_ERROR
        "kalu_test_discover_tests: TIMEOUT must be a positive number of seconds, not '${arg_TIMEOUT}'")
    endif()
    _kalu_test_bracket(limit_arg "${arg_TIMEOUT}")
    _kalu_test_bracket(limit_env_arg "KALU_TEST_TIMEOUT=set:${arg_TIMEOUT}")
    string(APPEND properties_code " TIMEOUT ${limit_arg} ENVIRONMENT_MODIFICATION ${limit_env_arg}")
  endif()

  # Several calls for one target get files of their own.
  get_property(index TARGET "${target}" PROPERTY KALU_TEST_DISCOVERY_COUNT)
  if(NOT index)
    set(index 0)
  endif()
  math(EXPR next "${index} + 1")
  set_property(TARGET "${target}" PROPERTY KALU_TEST_DISCOVERY_COUNT "${next}")
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_kalu_tests_${index}")

  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(config_part "-$<CONFIG>")
    set(ctest_config_part "-\${CTEST_CONFIGURATION_TYPE}")
  else()
    set(config_part "")
    set(ctest_config_part "")
  endif()
  set(params_file "${base}${config_part}.params.cmake")
  set(tests_file "${base}${config_part}.tests.cmake")
  set(include_file "${base}.include.cmake")
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")

  set(param_target "${target}")
  set(param_executable "$<TARGET_FILE:${target}>")
  set(param_tests_file "${tests_file}")
  set(param_working_directory "${arg_WORKING_DIRECTORY}")
  set(param_timeout "${arg_DISCOVERY_TIMEOUT}")
  set(param_prefix "${arg_TEST_PREFIX}")
  set(param_suffix "${arg_TEST_SUFFIX}")
  set(param_args_code "${args_code}")
  set(param_properties_code "${properties_code}")
  set(param_cmake "${CMAKE_COMMAND}")

  # Values travel one by one, never as a list, so any character survives.
  set(params "# Generated by kalu_test_discover_tests for ${target}.\n")
  foreach(key IN ITEMS target executable tests_file working_directory timeout
                       prefix suffix args_code properties_code cmake)
    _kalu_test_bracket(value "${param_${key}}")
    string(APPEND params "set(_kalu_test_${key} ${value})\n")
  endforeach()
  file(GENERATE OUTPUT "${params_file}" CONTENT "${params}")

  _kalu_test_bracket(script_arg "${script}")
  _kalu_test_bracket(base_arg "${base}")
  _kalu_test_bracket(target_arg "${target}")
  _kalu_test_bracket(cmake_arg "${CMAKE_COMMAND}")
  file(WRITE "${include_file}"
    "# Generated by kalu_test_discover_tests for ${target}.\n"
    "include(${script_arg})\n"
    "set(_kalu_test_base ${base_arg})\n"
    "_kalu_test_register(\"\${_kalu_test_base}${ctest_config_part}.params.cmake\" ${arg_DISCOVERY_MODE}"
    " ${target_arg} ${cmake_arg})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")

  if(arg_DISCOVERY_MODE STREQUAL "POST_BUILD")
    add_custom_command(TARGET "${target}" POST_BUILD
      COMMAND "${CMAKE_COMMAND}" "-DKALU_TEST_DISCOVER_PARAMS=${params_file}" -P "${script}"
      BYPRODUCTS "${tests_file}"
      VERBATIM)
    # A changed call or a changed discovery relinks, which lists again.
    set_property(TARGET "${target}" APPEND PROPERTY LINK_DEPENDS "${params_file}" "${script}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED KALU_TEST_DISCOVER_PARAMS)
  _kalu_test_discover_after_build("${KALU_TEST_DISCOVER_PARAMS}")
endif()
