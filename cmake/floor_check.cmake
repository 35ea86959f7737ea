# Compiles one source that includes a room's header with the include roots of
# the rooms a target may see, and checks the outcome: EXPECT=pass must compile,
# EXPECT=fail must stop at the include because the header is out of sight.
# Run with -DCOMPILER= -DSOURCE= -DROOTS=<;-list> -DHEADER= -DEXPECT=pass|fail.
set(flags -std=c++20 -fsyntax-only)
foreach(root ${ROOTS})
  list(APPEND flags -I${root})
endforeach()
execute_process(COMMAND ${COMPILER} ${flags} ${SOURCE}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(EXPECT STREQUAL "pass")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "expected ${HEADER} to be in sight, the compile failed:\n${out}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "${HEADER} is in sight of a room below it")
else()
  string(FIND "${out}" "${HEADER}: No such file or directory" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the compile failed for another reason than the include:\n${out}")
  endif()
endif()
