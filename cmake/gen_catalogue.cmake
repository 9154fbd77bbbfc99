# Run as: cmake -DOUT_MSG=... -DOUT_INC=... -DSET=... -DDEFS="a;b" -P gen_catalogue.cmake
# Each definition file holds lines MSG(number, "text") with C escapes.
# Writes the gencat source and a C++ include of all definitions (the built-in defaults).
set(msg "$quote \"\n$set ${SET}\n")
set(inc "")
foreach(def IN LISTS DEFS)
  file(STRINGS ${def} lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*MSG\\([ \t]*([0-9]+)[ \t]*,[ \t]*(\".*\")[ \t]*\\)[ \t]*$")
      string(APPEND msg "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}\n")
      string(APPEND inc "${line}\n")
    endif()
  endforeach()
endforeach()
file(WRITE ${OUT_MSG}.tmp "${msg}")
file(WRITE ${OUT_INC}.tmp "${inc}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT_MSG}.tmp ${OUT_MSG})
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT_INC}.tmp ${OUT_INC})
