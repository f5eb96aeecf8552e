# Warnings for every target of ours; TARNOVA_WERROR (on in CI) turns them into errors.
option(TARNOVA_WERROR "Treat compiler warnings as errors" OFF)

function(tarnova_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  # g++ 12 reports -Wrestrict falsely for std::string concatenation at -O2 and above.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(TARNOVA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
