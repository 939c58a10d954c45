# The shipped programs are built with the hardening that Debian gives its packages (dpkg-buildflags
# with hardening=+all): stack protector, fortified C library calls, format checks, a read-only
# relocation table bound at start (-z relro -z now) and position-independent executables. The
# flags go to the libraries the programs are made of and to the programs themselves; the tests and
# benchmarks keep the compiler's defaults. The sanitizer and fuzz builds bring flags of their own
# and are left as they are.
option(QELVARIN_HARDEN "Build the shipped programs with Debian's hardening flags" ON)

function(qelvarin_harden)
  if(NOT QELVARIN_HARDEN OR QELVARIN_SANITIZE OR QELVARIN_FUZZ)
    return()
  endif()
  include(CheckPIESupported)
  check_pie_supported()
  foreach(target ${ARGN})
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    target_compile_options(${target} PRIVATE -fstack-protector-strong -Wformat
                                             -Werror=format-security)
    # The fortified calls need the optimiser; a Debug build has none.
    target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
    endif()
  endforeach()
endfunction()
