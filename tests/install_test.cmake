# Installs the build into a fresh prefix with `cmake --install`, checks that every file is in its
# place, renders the manual page and fails on any warning, then runs the installed program under a
# pseudo-terminal (the installed_test executable).
#
#   cmake -DBUILD_DIR=<build tree> -DPREFIX=<scratch folder> -DINSTALLED_TEST=<executable>
#         -P install_test.cmake

foreach(var BUILD_DIR PREFIX INSTALLED_TEST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install test: ${var} is not set")
  endif()
endforeach()

# Whatever an earlier run left behind must not hide a file that is no longer installed.
file(REMOVE_RECURSE "${PREFIX}")

execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(binary "${PREFIX}/bin/ostrevankalis")
set(page "${PREFIX}/share/man/man1/ostrevankalis.1")
set(readme "${PREFIX}/share/doc/ostrevankalis/README.md")
foreach(file "${binary}" "${page}" "${readme}")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

file(READ "${page}" source)
if(source MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "${page} still holds a placeholder: ${CMAKE_MATCH_0}")
endif()

# Renders the page with the command given; any warning, or a page that comes out empty, fails.
function(render_cleanly)
  execute_process(
    COMMAND ${ARGN}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  string(REPLACE ";" " " shown "${ARGN}")
  if(NOT result EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "${shown}: status ${result}\n${err}")
  endif()
  set(rendered "${out}" PARENT_SCOPE)
endfunction()

set(ENV{MANWIDTH} 80)
set(ENV{MANPAGER} cat)
set(ENV{PAGER} cat)
foreach(locale C C.UTF-8)
  set(ENV{LC_ALL} ${locale})
  render_cleanly(man --warnings -l "${page}")
  if(NOT rendered MATCHES "NAME\n +ostrevankalis")
    message(FATAL_ERROR "man -l ${page} (LC_ALL=${locale}) shows no NAME section:\n${rendered}")
  endif()
  render_cleanly(groff -man -ww -z "${page}")
endforeach()
unset(ENV{LC_ALL})

set(ENV{OSTREVANKALIS_INSTALLED} "${binary}")
execute_process(COMMAND "${INSTALLED_TEST}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed program failed its run under a pseudo-terminal: ${result}")
endif()

file(REMOVE_RECURSE "${PREFIX}")
