# Compiles SOURCE with FAULT_<FAULT> defined. With EXPECTED empty the file
# must compile; otherwise the compiler must fail and say EXPECTED (a regular
# expression).
execute_process(
  COMMAND "${COMPILER}" -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror
          "-I${INCLUDE_DIR}" "-DFAULT_${FAULT}" "${SOURCE}"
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
endif()
