# Warnings for every target of ours; TARNOVA_WERROR (on in CI) turns them into errors.
option(TARNOVA_WERROR "Treat compiler warnings as errors" OFF)

function(tarnova_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  if(TARNOVA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
