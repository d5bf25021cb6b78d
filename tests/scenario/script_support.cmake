# What the scenario test scripts (cmake -P) share.

# Fails the script when one of the named variables (its -D arguments) is unset.
function(korvat_require_arguments)
  get_filename_component(script ${CMAKE_SCRIPT_MODE_FILE} NAME)
  foreach(var IN LISTS ARGN)
    if(NOT ${var})
      message(FATAL_ERROR "${script}: ${var} is not set")
    endif()
  endforeach()
endfunction()

# Sets <out> to what `${OBJDUMP} <option> <binary>` prints, or fails the script.
function(korvat_objdump out option binary)
  execute_process(COMMAND ${OBJDUMP} ${option} ${binary} OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} ${option} ${binary} failed: ${err}")
  endif()
  set(${out} "${dump}" PARENT_SCOPE)
endfunction()
