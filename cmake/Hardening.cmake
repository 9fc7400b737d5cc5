# Debian's hardening flags (what `dpkg-buildflags` gives with hardening=+all),
# set here so that every build of the programs has them, not only one made by
# a Debian packaging tool: a stack protector, stack clash and control-flow
# protection, fortified C library calls, a position-independent executable,
# and relocations that are read-only once the program has started.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Not every compiler and target has each of them (-fcf-protection is x86 only).
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "vesmar_compiler_has${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    add_compile_options(${flag})
  endif()
endforeach()
add_compile_options(-Wformat -Werror=format-security)

# Fortified calls need optimisation. Under AddressSanitizer they would stand
# in for the calls it checks, so its builds go without them.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address" AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()

add_link_options(LINKER:-z,relro LINKER:-z,now)
