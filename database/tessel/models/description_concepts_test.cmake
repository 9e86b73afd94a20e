# Compiles SOURCE with the compiler and flags of the build, with DEFINE set
# when it is given. Without DEFINE the file must compile. With it the
# compile must fail, and its diagnostics must name CONCEPT and MEMBER: a
# description that lacks a member is reported as breaking the concept, not
# somewhere inside the templates that use it.
#
#   cmake -DCXX=<compiler> -DFLAGS=<flags, space-separated> -DSOURCE=<file>
#         [-DDEFINE=<macro> -DCONCEPT=<name> -DMEMBER=<name>] -P description_concepts_test.cmake
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(define)
if(DEFINE)
  set(define -D${DEFINE})
endif()
execute_process(
  COMMAND ${CXX} ${flags} -fdiagnostics-color=never -fsyntax-only ${define} ${SOURCE}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)

if(NOT DEFINE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the complete descriptions do not compile:\n${output}")
  endif()
  return()
endif()
if(status EQUAL 0)
  message(FATAL_ERROR "compiled although ${DEFINE} breaks a description")
endif()
foreach(name IN ITEMS ${CONCEPT} ${MEMBER})
  string(FIND "${output}" "${name}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the diagnostics of ${DEFINE} do not name ${name}:\n${output}")
  endif()
endforeach()
