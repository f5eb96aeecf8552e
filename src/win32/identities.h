// The COM identities of the add-in, as the host and the registry know them.
#pragma once

#include "win32/windows_api.h"

#include <guiddef.h>

namespace tarnova::win32 {

inline constexpr const wchar_t* kProgId = L"TarnovaDIDivi.DIDiviTarnova";
inline constexpr const wchar_t* kClassName = L"DIDiviTarnova";
inline constexpr const wchar_t* kInterfaceName = L"_DIDiviTarnova";

// The class DIDiviTarnova.
inline constexpr CLSID kClsid = {
    0x9B1683FA, 0x8E01, 0x48D5, {0x94, 0x1F, 0xAF, 0x8E, 0xF1, 0x66, 0xCE, 0x2F}};

// The type library TarnovaDIDivi, version 1.2, locale 0x409.
inline constexpr GUID kLibId = {
    0x912A4C4C, 0x1B35, 0x403E, {0xA8, 0xB7, 0x06, 0xE7, 0x9A, 0xDA, 0xAA, 0xF8}};
inline constexpr WORD kLibMajor = 1;
inline constexpr WORD kLibMinor = 2;
inline constexpr LCID kLibLocale = 0x409;

// The identities _DIDiviTarnova had in earlier releases (aliases in the type library).
inline constexpr IID kIidDIDiviTarnovaV0 = {
    0x9FBAE9EA, 0x122A, 0x4F9F, {0x8E, 0xBD, 0xA1, 0x0E, 0x29, 0xB2, 0xCB, 0x19}};
inline constexpr IID kIidDIDiviTarnovaV1 = {
    0x4329DABA, 0x821E, 0x42DD, {0x96, 0x7C, 0xE5, 0x0B, 0xF4, 0xF3, 0x2B, 0x31}};

// The host's type library DESKTOPAPILib, version 1.0.
inline constexpr GUID kDesktopApiLibId = {
    0x1D8D8275, 0x8778, 0x4BD4, {0xAF, 0x35, 0x27, 0x45, 0x3B, 0xBE, 0x97, 0x50}};
inline constexpr WORD kDesktopApiMajor = 1;
inline constexpr WORD kDesktopApiMinor = 0;

}  // namespace tarnova::win32
