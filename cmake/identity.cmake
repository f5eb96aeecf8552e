# The identity of TarnovaDIDivi.dll, written once: its COM identities as the host and the
# registry know them, and its version, which comes from project(). The build generates the
# IDL's attributes, the C++ constants, the registration, the version resource and the
# installer's version from these.

set(TARNOVA_PRODUCT_NAME "Tarnova")
set(TARNOVA_PROGID "TarnovaDIDivi.DIDiviTarnova")
set(TARNOVA_CLSID "9B1683FA-8E01-48D5-941F-AF8EF166CE2F")
# The type library TarnovaDIDivi.
set(TARNOVA_LIBID "912A4C4C-1B35-403E-A8B7-06E79ADAAAF8")
set(TARNOVA_LIB_VERSION_MAJOR 1)
set(TARNOVA_LIB_VERSION_MINOR 2)
set(TARNOVA_LIB_LCID 0x409)
# The interface _DIDiviTarnova and the identities it had in earlier releases.
set(TARNOVA_IID_DIDIVITARNOVA "8447C0D9-0948-40E5-88AD-0CC2D0ADB8A6")
set(TARNOVA_IID_DIDIVITARNOVA_V0 "9FBAE9EA-122A-4F9F-8EBD-A10E29B2CB19")
set(TARNOVA_IID_DIDIVITARNOVA_V1 "4329DABA-821E-42DD-967C-E50BF4F32B31")
# The host's type library DESKTOPAPILib, which defines IRimExtension.
set(TARNOVA_HOST_LIBID "1D8D8275-8778-4BD4-AF35-27453BBE9750")
set(TARNOVA_HOST_LIB_VERSION_MAJOR 1)
set(TARNOVA_HOST_LIB_VERSION_MINOR 0)

# The version: "5.0.1" in texts; 5.0.0.1 and "5.00.0001" in the version resource, the numbering
# of the earlier releases (major, minor, then the patch level as the fourth part).
set(TARNOVA_VERSION ${PROJECT_VERSION})
set(TARNOVA_VERSION_QUAD
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.${PROJECT_VERSION_PATCH}")
set(TARNOVA_VERSION_RC
    "${PROJECT_VERSION_MAJOR}, ${PROJECT_VERSION_MINOR}, 0, ${PROJECT_VERSION_PATCH}")
function(tarnova_zero_pad out value width)
  string(LENGTH "${value}" length)
  while(length LESS width)
    string(PREPEND value "0")
    math(EXPR length "${length} + 1")
  endwhile()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
tarnova_zero_pad(minor_text ${PROJECT_VERSION_MINOR} 2)
tarnova_zero_pad(patch_text ${PROJECT_VERSION_PATCH} 4)
set(TARNOVA_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${minor_text}.${patch_text}")
unset(minor_text)
unset(patch_text)

# GUID "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" as a C++ initializer of a GUID structure.
function(tarnova_guid_initializer out guid)
  if(NOT guid MATCHES "^([0-9A-F]+)-([0-9A-F]+)-([0-9A-F]+)-([0-9A-F]+)-([0-9A-F]+)$")
    message(FATAL_ERROR "not a GUID: ${guid}")
  endif()
  set(bytes "${CMAKE_MATCH_4}${CMAKE_MATCH_5}")
  set(list "")
  foreach(at RANGE 0 14 2)
    string(SUBSTRING "${bytes}" ${at} 2 byte)
    list(APPEND list "0x${byte}")
  endforeach()
  list(JOIN list ", " list)
  set(${out} "{0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}, 0x${CMAKE_MATCH_3}, {${list}}}"
      PARENT_SCOPE)
endfunction()
