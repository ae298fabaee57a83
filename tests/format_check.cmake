# Compiles tests/format_check.cc once per case: the good format must compile, and every bad one
# must fail in the format check, whose function names the fault.
# cmake -DCXX=... -DSOURCE=format_check.cc -DINCLUDE=<source dir> -P format_check.cmake
cmake_minimum_required(VERSION 3.20)
foreach(case RANGE 5)
  execute_process(
    COMMAND ${CXX} -std=c++20 -fsyntax-only -I${INCLUDE} -DFORMAT_CASE=${case} ${SOURCE}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(case EQUAL 0)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "the good format did not compile:\n${output}")
    endif()
  elseif(status EQUAL 0)
    message(FATAL_ERROR "bad format ${case} compiled")
  elseif(NOT output MATCHES "invalid_format_for_these_values")
    message(FATAL_ERROR "bad format ${case} failed for another reason:\n${output}")
  endif()
endforeach()
message(STATUS "the good format compiled; 5 bad formats were refused by the format check")
