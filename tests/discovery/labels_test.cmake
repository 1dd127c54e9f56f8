# The tags of discovery_registered's tests are their CTest labels: `ctest -L`
# selects by them, and untagged tests have none. Runs ctest on this build's
# own test list (-N: nothing is run).
function(tests_with_label out label)
  execute_process(COMMAND "${CTEST}" --test-dir "${BUILD_DIR}" -N -L "${label}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ctest -N -L ${label} failed (${status}):\n${listing}")
  endif()
  string(REGEX MATCHALL "Test +#[0-9]+: discovery\\.registered::[^\n]*" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

set(failed FALSE)
foreach(check IN ITEMS
    "^slow$|discovery.registered::tagged_db_slow;discovery.registered::tagged_slow"
    "^db$|discovery.registered::tagged_db_slow")
  string(REPLACE "|" ";" parts "${check}")
  list(GET parts 0 label)
  list(SUBLIST parts 1 -1 expected)
  tests_with_label(found "${label}")
  if(NOT found STREQUAL expected)
    message(SEND_ERROR "ctest -L ${label} selects [${found}], expected [${expected}]")
    set(failed TRUE)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "labels differ from the tags")
endif()
