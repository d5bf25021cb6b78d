# Checks the built Linux shared library as it ships, from its ELF headers:
# - it loads on older systems: it needs only the C library family, libstdc++
#   and libgcc_s, no symbol version above the edition's ceilings, and each
#   symbol of libdl, libpthread or librt on glibc 2.17 from that library;
# - its dynamic symbol table defines REALPluginMain and
#   KorvatSetPlatformControl and nothing else;
# - hardened: full RELRO with immediate binding, a stack that is not
#   executable, no text relocations;
# - reproducible: a build id, and no build path in the library or its debug
#   file;
# - stripped: no symbol table and no DWARF sections, and a .gnu_debuglink
#   naming the debug file beside it, which holds them.
#   cmake -DREADELF=<readelf> -DLIBRARY=<korvat.so> -DCEILINGS=<NAME_x.y,...>
#         -DPATHS=<folder,...> -P shared_library_test.cmake
# CEILINGS holds one highest allowed version per version family (GLIBC_2.17,
# GLIBCXX_3.4, CXXABI_1.3, GCC_3.0, ...); a needed version of a family without
# a ceiling fails too.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/script_support.cmake)
korvat_require_arguments(READELF LIBRARY CEILINGS PATHS)
string(REPLACE "," ";" CEILINGS "${CEILINGS}")
string(REPLACE "," ";" PATHS "${PATHS}")

set(failures "")
macro(fail text)
  list(APPEND failures "${text}")
endmacro()

function(read_elf out)
  execute_process(COMMAND ${READELF} -W ${ARGN} ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} ${ARGN} ${LIBRARY} failed: ${err}")
  endif()
  string(REPLACE ";" "," dump "${dump}")
  string(REPLACE "\n" ";" dump "${dump}")
  set(${out} "${dump}" PARENT_SCOPE)
endfunction()

# Needed libraries: the C library family, the C++ runtime, the compiler's
# support library.
set(allowed_needed "^(libc\\.so\\.6|libm\\.so\\.6|libdl\\.so\\.2|libpthread\\.so\\.0|librt\\.so\\.1|ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+|libstdc\\+\\+\\.so\\.6|libgcc_s\\.so\\.1)$")
read_elf(dynamic -d)
set(needed "")
set(bind_now FALSE)
foreach(line IN LISTS dynamic)
  if(line MATCHES "\\(NEEDED\\) +Shared library: \\[(.+)\\]$")
    set(library ${CMAKE_MATCH_1})
    list(APPEND needed ${library})
    if(NOT library MATCHES "${allowed_needed}")
      fail("needs ${library}, which is not of the C library family, libstdc++ or libgcc_s")
    endif()
  elseif(line MATCHES "\\(TEXTREL\\)" OR line MATCHES "\\(FLAGS\\).*TEXTREL")
    fail("text relocations: ${line}")
  endif()
  if(line MATCHES "\\(BIND_NOW\\)" OR line MATCHES "\\(FLAGS\\).* BIND_NOW" OR line MATCHES "\\(FLAGS_1\\).* NOW")
    set(bind_now TRUE)
  endif()
endforeach()
if(NOT needed)
  fail("no needed library at all: not a dynamically linked library")
endif()
if(NOT bind_now)
  fail("no immediate binding (BIND_NOW): RELRO is only partial")
endif()

# Version needs against the ceilings: a family's versions are compared as
# numbers, part by part (GLIBC_2.17 < GLIBC_2.34).
foreach(ceiling IN LISTS CEILINGS)
  if(NOT ceiling MATCHES "^([A-Z]+)_([0-9.]+)$")
    message(FATAL_ERROR "ceiling ${ceiling} is not NAME_x.y")
  endif()
  set(ceiling_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
read_elf(versions -V)
set(in_needs FALSE)
set(highest "")
foreach(line IN LISTS versions)
  if(line MATCHES "^Version needs section")
    set(in_needs TRUE)
  elseif(line MATCHES "^Version (symbols|definition) section")
    set(in_needs FALSE)
  elseif(in_needs AND line MATCHES "Name: ([A-Z]+)_([0-9.]+) ")
    set(family ${CMAKE_MATCH_1})
    set(version ${CMAKE_MATCH_2})
    if(NOT DEFINED ceiling_${family})
      fail("needs ${family}_${version}, a version family with no ceiling")
    elseif(version VERSION_GREATER ceiling_${family})
      fail("needs ${family}_${version}, above the ceiling ${family}_${ceiling_${family}}")
    endif()
    if(NOT DEFINED highest_${family} OR version VERSION_GREATER highest_${family})
      set(highest_${family} ${version})
      list(APPEND highest ${family})
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES highest)

# Each versioned symbol must be found on the oldest glibc the editions run on
# (2.17), where the loader's functions are libdl's and most thread functions
# libpthread's (glibc 2.34 moved both into libc, keeping the old versions
# there as well). The loader finds a versioned symbol by its version's name in
# any library it has loaded, so the library that had the symbol on 2.17 must
# be needed. (The link records the version under libc.so.6, the one that
# defines it on the build machine, where libdl.so.2 is a stub.)
set(home_libdl.so.2 dlopen dlsym dlclose dlerror dladdr dladdr1 dlinfo dlmopen dlvsym)
set(home_libpthread.so.0 pthread_create pthread_join pthread_detach pthread_tryjoin_np pthread_timedjoin_np
    pthread_once pthread_key_create pthread_key_delete pthread_getspecific pthread_setspecific pthread_kill
    pthread_sigmask pthread_mutex_trylock pthread_mutex_timedlock pthread_mutexattr_init pthread_mutexattr_destroy
    pthread_mutexattr_settype pthread_rwlock_init pthread_rwlock_destroy pthread_rwlock_rdlock pthread_rwlock_wrlock
    pthread_rwlock_unlock pthread_spin_lock pthread_spin_unlock sem_init sem_destroy sem_wait sem_trywait
    sem_timedwait sem_post)
set(home_librt.so.1 shm_open shm_unlink timer_create timer_delete timer_settime timer_gettime mq_open mq_close
    aio_read aio_write aio_error aio_return)
set(homes libdl.so.2 libpthread.so.0 librt.so.1)
read_elf(undefined --dyn-syms)
foreach(line IN LISTS undefined)
  if(line MATCHES " UND ([A-Za-z0-9_]+)@([A-Z]+_[0-9.]+)")
    set(symbol ${CMAKE_MATCH_1})
    set(version ${CMAKE_MATCH_2})
    foreach(home IN LISTS homes)
      if(symbol IN_LIST home_${home} AND NOT home IN_LIST needed)
        fail("needs ${symbol}@${version}, which on glibc 2.17 is in ${home}: ${home} is not needed, so the library does not load there")
      endif()
    endforeach()
  endif()
endforeach()
set(shown_versions "")
foreach(family IN LISTS highest)
  list(APPEND shown_versions "${family}_${highest_${family}}")
endforeach()
if(NOT highest)
  fail("no version needs read: readelf -V shows none")
endif()

# Defined dynamic symbols: "Num: Value Size Type Bind Vis Ndx Name".
read_elf(symbols --dyn-syms)
set(exported "")
foreach(line IN LISTS symbols)
  if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +([A-Z_]+) +([A-Z_]+) +([A-Z_]+) +([A-Z0-9_]+) +([^ ]+)")
    set(type ${CMAKE_MATCH_1})
    set(bind ${CMAKE_MATCH_2})
    set(index ${CMAKE_MATCH_4})
    string(REGEX REPLACE "@.*" "" name "${CMAKE_MATCH_5}")
    if(NOT index STREQUAL "UND" AND NOT bind STREQUAL "LOCAL" AND NOT type STREQUAL "SECTION")
      list(APPEND exported ${name})
    endif()
  endif()
endforeach()
list(SORT exported)
if(NOT exported STREQUAL "KorvatSetPlatformControl;REALPluginMain")
  fail("exports ${exported}: only REALPluginMain and KorvatSetPlatformControl may be seen")
endif()

# Program headers: RELRO present, the stack neither executable nor missing.
read_elf(segments -l)
set(relro FALSE)
set(stack "")
foreach(line IN LISTS segments)
  if(line MATCHES "^ *GNU_RELRO ")
    set(relro TRUE)
  elseif(line MATCHES "^ *GNU_STACK .* ([RWE ]+) +(0x[0-9a-f]+|0)$")
    string(STRIP "${CMAKE_MATCH_1}" stack)
  endif()
endforeach()
if(NOT relro)
  fail("no GNU_RELRO segment: the relocated data stays writable")
endif()
if(stack STREQUAL "")
  fail("no GNU_STACK header: loaders give such a library an executable stack")
elseif(stack MATCHES "E")
  fail("the stack is executable (GNU_STACK ${stack})")
endif()

# Sections: stripped, a build id, the debug link.
read_elf(sections -S)
set(section_names "")
foreach(line IN LISTS sections)
  if(line MATCHES "^ *\\[ *[0-9]+\\] +([^ ]+) ")
    list(APPEND section_names ${CMAKE_MATCH_1})
  endif()
endforeach()
foreach(name IN LISTS section_names)
  if(name MATCHES "^\\.debug_" OR name STREQUAL ".symtab")
    fail("section ${name}: the library is not stripped")
  endif()
endforeach()
if(NOT ".note.gnu.build-id" IN_LIST section_names)
  fail("no build id (.note.gnu.build-id)")
endif()
get_filename_component(library_name ${LIBRARY} NAME)
if(NOT ".gnu_debuglink" IN_LIST section_names)
  fail("no .gnu_debuglink section")
else()
  execute_process(COMMAND ${READELF} -W -p .gnu_debuglink ${LIBRARY} OUTPUT_VARIABLE link)
  if(NOT link MATCHES "\\] +([^\n]+)\n")
    fail("the .gnu_debuglink section names no file")
  elseif(NOT CMAKE_MATCH_1 STREQUAL "${library_name}.debug")
    fail(".gnu_debuglink names \"${CMAKE_MATCH_1}\", not ${library_name}.debug")
  elseif(NOT EXISTS ${LIBRARY}.debug)
    fail("${LIBRARY}.debug, named by the debug link, is missing")
  else()
    execute_process(COMMAND ${READELF} -W -S ${LIBRARY}.debug OUTPUT_VARIABLE debug_sections)
    foreach(section .debug_info .debug_line .symtab)
      if(NOT debug_sections MATCHES " \\${section} ")
        fail("${library_name}.debug has no ${section} section")
      endif()
    endforeach()
  endif()
endif()

# No build folder written into either file: paths are relative to the source root.
foreach(file ${LIBRARY} ${LIBRARY}.debug)
  if(NOT EXISTS ${file})
    continue()
  endif()
  foreach(path IN LISTS PATHS)
    string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" pattern "${path}")
    file(STRINGS ${file} hits LIMIT_COUNT 1 REGEX "${pattern}")
    if(hits)
      get_filename_component(shown ${file} NAME)
      fail("${shown} holds the build path ${path}: ${hits}")
    endif()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${LIBRARY}:\n  ${text}")
endif()
list(JOIN needed " " shown_needed)
list(JOIN shown_versions " " shown_versions)
message(STATUS "${library_name}: needs ${shown_needed}; highest versions ${shown_versions}; exports "
               "REALPluginMain KorvatSetPlatformControl; RELRO, BIND_NOW, stack ${stack}, no TEXTREL; "
               "stripped, build id, debug link to ${library_name}.debug")
