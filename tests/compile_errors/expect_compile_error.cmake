# Compiles SOURCE with FAULT_<FAULT> defined. With EXPECTED empty the file
# must compile; otherwise the compiler must fail and say EXPECTED (a regular
# expression), in its first error line when FIRST_ERROR is set.
# EXTRA_INCLUDE_DIR, when given, comes before INCLUDE_DIR.
set(include_flags "-I${INCLUDE_DIR}")
if(EXTRA_INCLUDE_DIR)
  set(include_flags "-I${EXTRA_INCLUDE_DIR}" "-I${INCLUDE_DIR}")
endif()
execute_process(
  COMMAND "${COMPILER}" -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror
          ${include_flags} "-DFAULT_${FAULT}" "${SOURCE}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(EXPECTED STREQUAL "")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the file without a fault does not compile:\n${output}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "fault ${FAULT} compiled; expected an error saying: ${EXPECTED}")
elseif(NOT output MATCHES "${EXPECTED}")
  message(FATAL_ERROR "fault ${FAULT} failed without saying \"${EXPECTED}\":\n${output}")
elseif(FIRST_ERROR)
  string(REGEX MATCH "error: [^\n]*" first_error "${output}")
  if(NOT first_error MATCHES "${EXPECTED}")
    message(FATAL_ERROR
      "fault ${FAULT} said \"${EXPECTED}\" but not first; the first error is:\n${first_error}")
  endif()
endif()
