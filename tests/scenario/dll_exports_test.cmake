# Checks the built DLL as a host loads it: REALPluginMain is exported under
# its plain name (no underscore, no @N), and every imported DLL is part of
# Windows, so the DLL loads on a machine without the compiler's runtime.
# FORMAT, when given, is the image format objdump must report (pei-i386 for
# PE32, pei-x86-64 for PE32+).
#   cmake -DOBJDUMP=<objdump> -DDLL=<korvat.dll> [-DFORMAT=<format>] -P dll_exports_test.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT OBJDUMP OR NOT DLL)
  message(FATAL_ERROR "usage: cmake -DOBJDUMP=<objdump> -DDLL=<dll> [-DFORMAT=<format>] -P dll_exports_test.cmake")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/script_support.cmake)
korvat_objdump(dump -p ${DLL})
if(FORMAT)
  string(REGEX MATCH "file format [^\n]+" format_line "${dump}")
  if(NOT format_line STREQUAL "file format ${FORMAT}")
    message(FATAL_ERROR "${DLL} is not ${FORMAT}: ${format_line}")
  endif()
  # The optional header's magic: 010b for PE32, 020b for PE32+.
  if(FORMAT STREQUAL "pei-x86-64")
    set(magic "020b")
  else()
    set(magic "010b")
  endif()
  if(NOT dump MATCHES "Magic[ \t]+${magic}")
    message(FATAL_ERROR "${DLL}: optional header magic is not ${magic}")
  endif()
endif()

# The names follow "[Ordinal/Name Pointer] Table", one "[   0] Name" a line,
# up to the next empty line.
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no export name table found in ${DLL}")
endif()
string(SUBSTRING "${dump}" ${at} -1 table)
string(FIND "${table}" "\n\n" end)
if(NOT end EQUAL -1)
  string(SUBSTRING "${table}" 0 ${end} table)
endif()
string(REGEX MATCHALL "\n[ \t]*\[ *[0-9]+\] [^\n]+" exports "${table}")
set(names "")
foreach(line IN LISTS exports)
  string(REGEX REPLACE "^[ \t\n]*\[ *[0-9]+\] +" "" name "${line}")
  string(STRIP "${name}" name)
  list(APPEND names "${name}")
endforeach()
if(NOT "REALPluginMain" IN_LIST names)
  message(FATAL_ERROR "REALPluginMain is not exported under its plain name; exports: ${names}")
endif()

# Windows' own DLLs, the only ones the plug-in may import.
set(system_dlls
  kernel32.dll user32.dll gdi32.dll advapi32.dll msvcrt.dll shell32.dll ole32.dll oleaut32.dll
  shlwapi.dll ntdll.dll version.dll ws2_32.dll comctl32.dll comdlg32.dll userenv.dll bcrypt.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports)
  message(FATAL_ERROR "no import table found in ${DLL}")
endif()
set(bad "")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST system_dlls)
    list(APPEND bad "${dll}")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
if(bad)
  message(FATAL_ERROR "imports DLLs that are not part of Windows: ${bad}")
endif()
message(STATUS "REALPluginMain exported; only system DLLs imported")
