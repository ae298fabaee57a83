# Installs the build into a fresh prefix and converts the bundled example with the installed tool.
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DVERSION=... -P install_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(installed bin/quorvel share/man/man1/quorvel.1.gz share/doc/quorvel/README.md
                  share/doc/quorvel/copyright share/doc/quorvel/changelog.gz)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
# As gzip -9n writes them: deflate, no name, no time, the slowest compression.
foreach(compressed share/man/man1/quorvel.1.gz share/doc/quorvel/changelog.gz)
  file(READ ${prefix}/${compressed} header LIMIT 9 HEX)
  if(NOT header STREQUAL "1f8b08000000000002")
    message(FATAL_ERROR "${compressed} starts ${header}, not as gzip -9n makes it")
  endif()
endforeach()
# The changelog's latest entry is the version being installed.
file(STRINGS ${SOURCE_DIR}/doc/debian/changelog latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^quorvel \\(${VERSION}\\) ")
  message(FATAL_ERROR "doc/debian/changelog starts \"${latest}\": it needs an entry for ${VERSION}")
endif()
# What only the Debian package holds stays out of a plain install.
if(EXISTS ${prefix}/share/lintian)
  message(FATAL_ERROR "a plain install holds share/lintian, which only the Debian package needs")
endif()

file(MAKE_DIRECTORY ${WORK_DIR}/run)
file(COPY_FILE ${SOURCE_DIR}/examples/prog.hex ${WORK_DIR}/run/example.hex)
execute_process(COMMAND ${prefix}/bin/quorvel example WORKING_DIRECTORY ${WORK_DIR}/run
                OUTPUT_VARIABLE output RESULT_VARIABLE status)
string(FIND "${output}" "Complete !!" complete)
if(NOT status EQUAL 0 OR complete EQUAL -1)
  message(FATAL_ERROR "the installed quorvel did not convert the example:\n${output}")
endif()
file(READ ${WORK_DIR}/run/example.s2 s2 HEX)
if(NOT s2 MATCHES "^5332" OR NOT s2 MATCHES "5338303430303030303046420d0a1a$")
  message(FATAL_ERROR "the example's s2 file does not start with S2 and end with S8 and 0x1A")
endif()
message(STATUS "the installed quorvel converted the example")
file(REMOVE_RECURSE ${WORK_DIR})
