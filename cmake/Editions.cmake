# Reads editions.txt, the list of shipped editions.
#
#   korvat_check_edition(<name>)
#
# Fails the configuration unless <name> is listed and this build's platform,
# architecture and width are the ones listed for it; sets KORVAT_EDITION_PLATFORM,
# KORVAT_EDITION_ARCHITECTURE and KORVAT_EDITION_FOLDER.

function(korvat_check_edition name)
  file(STRINGS ${PROJECT_SOURCE_DIR}/editions.txt lines REGEX "^[^#]")
  set(found "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(GET fields 0 listed)
    if(listed STREQUAL name)
      set(found "${fields}")
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "edition ${name} is not in editions.txt")
  endif()
  list(GET found 1 platform)
  list(GET found 2 architecture)
  list(GET found 3 width)

  if(WIN32)
    set(built_platform windows)
  else()
    string(TOLOWER ${CMAKE_SYSTEM_NAME} built_platform)
  endif()
  set(processor ${CMAKE_SYSTEM_PROCESSOR})
  if(processor MATCHES "^(i.86|x86)$")
    set(built_architecture x86)
  elseif(processor MATCHES "^(x86_64|AMD64|amd64)$")
    set(built_architecture x86-64)
  elseif(processor MATCHES "^(aarch64|arm64)$")
    set(built_architecture aarch64)
  elseif(processor MATCHES "^armv7")
    set(built_architecture armhf)
  else()
    set(built_architecture ${processor})
  endif()
  math(EXPR built_width "${CMAKE_SIZEOF_VOID_P} * 8")
  if(NOT "${built_platform}/${built_architecture}/${built_width}" STREQUAL "${platform}/${architecture}/${width}")
    message(FATAL_ERROR "edition ${name}: editions.txt lists ${platform}/${architecture}/${width}-bit, "
                        "this build makes ${built_platform}/${built_architecture}/${built_width}-bit")
  endif()
  list(GET found 5 folder)
  set(KORVAT_EDITION_PLATFORM ${platform} PARENT_SCOPE)
  set(KORVAT_EDITION_ARCHITECTURE ${architecture} PARENT_SCOPE)
  set(KORVAT_EDITION_FOLDER ${folder} PARENT_SCOPE)
endfunction()

#   korvat_edition_list(<variable>)
#
# Sets <variable> to every edition of editions.txt as one text, for a program
# that names them: "name platform architecture width preset folder" each,
# joined by "|" (no list separator for CMake, nothing to escape in C).
function(korvat_edition_list variable)
  file(STRINGS ${PROJECT_SOURCE_DIR}/editions.txt lines REGEX "^[ \t]*[^# \t]")
  set(editions "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(REGEX REPLACE "[ \t]+" " " line "${line}")
    list(APPEND editions "${line}")
  endforeach()
  list(JOIN editions "|" joined)
  set(${variable} "${joined}" PARENT_SCOPE)
endfunction()
