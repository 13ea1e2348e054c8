# Fails when the executable, or a library it loads at start, links one of LIBRARIES: those the host
# opens when first used, so that a start neither waits for them nor keeps them resident.
execute_process(COMMAND ldd ${EXECUTABLE} OUTPUT_VARIABLE loaded RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd ${EXECUTABLE} failed")
endif()
foreach(library ${LIBRARIES})
  string(FIND "${loaded}" "${library} " at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${EXECUTABLE} loads ${library} at start")
  endif()
endforeach()
message(STATUS "none of ${LIBRARIES} is loaded at start")
