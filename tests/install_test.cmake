# Installs the build into a fresh prefix with `cmake --install`, checks that every file is in its
# place, what lintian does not look at (the compressed manual page renders without a warning, the
# copyright file names the licence, the changelog's top entry is this version), then runs the
# installed program under a pseudo-terminal (the installed_test executable).
#
#   cmake -DBUILD_DIR=<build tree> -DPREFIX=<scratch folder> -DINSTALLED_TEST=<executable>
#         -DVERSION=<project version> -P install_test.cmake

foreach(var BUILD_DIR PREFIX INSTALLED_TEST VERSION)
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
set(page "${PREFIX}/share/man/man1/ostrevankalis.1.gz")
set(docs "${PREFIX}/share/doc/ostrevankalis")
set(completion "${PREFIX}/share/bash-completion/completions/ostrevankalis")
foreach(file "${binary}" "${page}" "${docs}/README.md" "${docs}/copyright" "${docs}/changelog.gz"
        "${completion}")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
if(EXISTS "${PREFIX}/share/man/man1/ostrevankalis.1")
  message(FATAL_ERROR "the manual page is installed uncompressed as well")
endif()

# gzip -9n: no file name and no time stamp in the header (the same bytes from build to build),
# the best compression. Header: 1f 8b 08 FLG MTIME(4) XFL OS; FLG bit 3 is the file name, XFL 2
# the slowest, best compression.
function(check_gzip_9n file)
  file(READ "${file}" header LIMIT 10 HEX)
  string(SUBSTRING "${header}" 0 6 magic)
  string(SUBSTRING "${header}" 6 2 flags)
  string(SUBSTRING "${header}" 8 8 mtime)
  string(SUBSTRING "${header}" 16 2 xfl)
  math(EXPR has_name "0x${flags} & 0x08")
  if(NOT magic STREQUAL "1f8b08" OR NOT has_name EQUAL 0 OR NOT mtime STREQUAL "00000000"
     OR NOT xfl STREQUAL "02")
    message(FATAL_ERROR "${file} is not compressed with gzip -9n: header ${header}")
  endif()
endfunction()
check_gzip_9n("${page}")
check_gzip_9n("${docs}/changelog.gz")

execute_process(COMMAND gzip -dc "${page}" OUTPUT_VARIABLE source RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip -dc ${page}: ${result}")
endif()
if(source MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "${page} still holds a placeholder: ${CMAKE_MATCH_0}")
endif()
# The sections of a page of section 1, in their order (man-pages(7)); SCREENS, KEYS and the
# other sections of the program's own stand between DESCRIPTION and OPTIONS.
set(last -1)
foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES DIAGNOSTICS
                EXAMPLES "SEE ALSO")
  string(FIND "${source}" "\n.SH \"${section}\"\n" at)
  if(at EQUAL -1)
    string(FIND "${source}" "\n.SH ${section}\n" at)
  endif()
  if(at EQUAL -1 OR at LESS last)
    message(FATAL_ERROR "${page}: section ${section} is missing or out of its place")
  endif()
  set(last ${at})
endforeach()

# SEE ALSO lists its pages by section, then by name.
string(FIND "${source}" "\n.SH SEE ALSO\n" at)
string(SUBSTRING "${source}" ${at} -1 see_also)
string(REGEX MATCHALL "\n\\.BR [^ ]+ \\([0-9]\\)" entries "${see_also}")
set(keys "")
foreach(entry ${entries})
  string(REGEX REPLACE "^\n\\.BR ([^ ]+) \\(([0-9])\\)$" "\\2 \\1" key "${entry}")
  list(APPEND keys "${key}")
endforeach()
set(sorted ${keys})
list(SORT sorted)
list(LENGTH keys count)
if(count LESS 4 OR NOT keys STREQUAL sorted)
  message(FATAL_ERROR "${page}: SEE ALSO is not sorted by section and name: ${keys}")
endif()

# The copyright file is machine-readable (DEP-5) and names the licence the source carries.
file(READ "${docs}/copyright" copyright)
foreach(line
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
        "Copyright: 2026 the ostrevankalis developers"
        "License: Expat")
  string(FIND "${copyright}" "${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${docs}/copyright lacks the line: ${line}")
  endif()
endforeach()
string(FIND "${copyright}" " Permission is hereby granted, free of charge" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${docs}/copyright does not hold the licence text")
endif()

execute_process(COMMAND gzip -dc "${docs}/changelog.gz" OUTPUT_VARIABLE changelog)
if(NOT changelog MATCHES "^ostrevankalis \\(${VERSION}\\) [a-z]+; urgency=[a-z]+\n")
  message(FATAL_ERROR "the changelog's top entry is not version ${VERSION}")
endif()

# Renders the page with the commands given (a pipeline); any warning, or a page that comes out
# empty, fails.
function(render_cleanly)
  execute_process(
    ${ARGN}
    RESULTS_VARIABLE results
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  string(REPLACE ";" " " shown "${ARGN}")
  string(REPLACE ";" "" codes "${results}")
  if(NOT codes MATCHES "^0+$" OR NOT err STREQUAL "")
    message(FATAL_ERROR "${shown}: status ${results}\n${err}")
  endif()
  set(rendered "${out}" PARENT_SCOPE)
endfunction()

set(ENV{MANWIDTH} 80)
set(ENV{MANPAGER} cat)
set(ENV{PAGER} cat)
foreach(locale C C.UTF-8)
  set(ENV{LC_ALL} ${locale})
  render_cleanly(COMMAND man --warnings -l "${page}")
  if(NOT rendered MATCHES "NAME\n +ostrevankalis")
    message(FATAL_ERROR "man -l ${page} (LC_ALL=${locale}) shows no NAME section:\n${rendered}")
  endif()
  render_cleanly(COMMAND gzip -dc "${page}" COMMAND groff -man -ww -Tutf8 -P-bou)
  if(NOT rendered MATCHES "EXIT STATUS")
    message(FATAL_ERROR "groff rendered no EXIT STATUS section (LC_ALL=${locale})")
  endif()
endforeach()
unset(ENV{LC_ALL})

# The completion file, loaded in an interactive bash, completes options, queues and files.
execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/completion_check.bash" "${completion}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed bash completion does not complete: ${result}")
endif()

set(ENV{OSTREVANKALIS_INSTALLED} "${binary}")
execute_process(COMMAND "${INSTALLED_TEST}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed program failed its run under a pseudo-terminal: ${result}")
endif()

file(REMOVE_RECURSE "${PREFIX}")
