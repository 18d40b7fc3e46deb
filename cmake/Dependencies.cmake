# Optional parts and the Debian packages they need. The package names come
# from setup/packages.txt, the one list the README's commands and CI install
# from. A plain configure leaves out a part whose libraries are missing, with
# one message naming the packages; KZT_REQUIRE_ALL (set by ./build.sh test)
# makes that an error, so nothing is dropped silently.

option(KZT_REQUIRE_ALL "Fail the configure step when an optional part's libraries are missing" OFF)

# Sets OUT to the space-separated packages of GROUP in setup/packages.txt.
function(kzt_packages_of GROUP OUT)
  file(STRINGS ${CMAKE_SOURCE_DIR}/setup/packages.txt lines REGEX "^${GROUP}:")
  list(GET lines 0 line)
  string(REGEX REPLACE "^${GROUP}:([^#]*).*" "\\1" line "${line}")
  string(STRIP "${line}" line)
  string(REGEX REPLACE "[ \t]+" " " line "${line}")
  set(${OUT} "${line}" PARENT_SCOPE)
endfunction()

# kzt_optional_part(PART GROUP FOUND): when FOUND is false, reports in one
# line that PART is left out and which packages of GROUP bring it, or fails
# under KZT_REQUIRE_ALL.
function(kzt_optional_part PART GROUP FOUND)
  if(${FOUND})
    return()
  endif()
  kzt_packages_of(${GROUP} packages)
  if(KZT_REQUIRE_ALL)
    message(FATAL_ERROR "${PART} needs the Debian packages: ${packages} (setup/deps.sh ${GROUP} installs them)")
  endif()
  message(STATUS "Leaving out ${PART}: install the Debian packages ${packages} to build it")
endfunction()
