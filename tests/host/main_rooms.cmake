# Fails when a file of the client (host/src/main under SOURCE) includes a header of a room that is
# not below its own, or lies in a folder that has no place in the order. The ranks, from the top
# (the rooms of one rank side by side): a room may include its own headers and those of every rank
# after its own, never another room of its rank nor one above.
set(ranks
    "startup"
    "commands"
    "windows"
    "service reminders widget export update"
    "os"
    "stores"
    "records")
set(rank 0)
foreach(rooms ${ranks})
  string(REPLACE " " ";" rooms "${rooms}")
  foreach(room ${rooms})
    set(rank_of_${room} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

set(main ${SOURCE}/host/src/main)
file(GLOB_RECURSE files RELATIVE ${main} ${main}/*.cpp ${main}/*.hpp ${main}/*.in)
set(faults "")
set(checked 0)
foreach(file ${files})
  if(file MATCHES "^([^/]+)/")
    set(room ${CMAKE_MATCH_1})
  else()
    set(room startup)  # main.cpp, beside the start-up it calls
  endif()
  if(NOT DEFINED rank_of_${room})
    string(APPEND faults "\n  ${file}: the folder ${room}/ has no place in the order")
    continue()
  endif()
  file(STRINGS ${main}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"main/")
  foreach(line ${includes})
    math(EXPR checked "${checked} + 1")
    if(NOT line MATCHES "\"main/([^/\"]+)/")
      string(APPEND faults "\n  ${file}: ${line} names no room")
      continue()
    endif()
    set(target ${CMAKE_MATCH_1})
    if(target STREQUAL room)
      continue()
    endif()
    if(NOT DEFINED rank_of_${target})
      string(APPEND faults "\n  ${file} (${room}/): ${line} reaches a folder with no place in the order")
    elseif(NOT rank_of_${target} GREATER rank_of_${room})
      string(APPEND faults "\n  ${file} (${room}/): ${line} reaches ${target}/, which is not below it")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "includes against the order of the rooms:${faults}")
endif()
message(STATUS "${checked} includes between the rooms of host/src/main point down")
