# Read by cpack for each generator. The Debian package of the shared library
# depends on what dpkg-shlibdeps finds the library needs (the C and C++
# runtimes), as CPack finds it for the programs.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(KELVANE_DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
  # dpkg-shlibdeps works in a source package's folder: it wants debian/control.
  file(MAKE_DIRECTORY "${KELVANE_SHLIBDEPS_FOLDER}/debian")
  file(TOUCH "${KELVANE_SHLIBDEPS_FOLDER}/debian/control")
  execute_process(COMMAND "${KELVANE_DPKG_SHLIBDEPS}" -O "-e${KELVANE_SHARED_LIBRARY}"
    WORKING_DIRECTORY "${KELVANE_SHLIBDEPS_FOLDER}"
    OUTPUT_VARIABLE kelvane_shlibdeps
    ERROR_VARIABLE kelvane_shlibdeps_errors
    RESULT_VARIABLE kelvane_shlibdeps_status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT kelvane_shlibdeps_status EQUAL 0 OR NOT kelvane_shlibdeps MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps on ${KELVANE_SHARED_LIBRARY} failed: ${kelvane_shlibdeps_errors}")
  endif()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
