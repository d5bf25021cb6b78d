# Checks the built DLL's image as it ships, from its PE headers:
# - address space randomisation and DEP on (DYNAMIC_BASE with a relocation
#   table to make it work, NX_COMPAT; HIGH_ENTROPY_VA on x64), and no section
#   both writable and executable;
# - no link time in the header (two builds of one commit are the same);
# - version.dll, which reads version resources, is not imported;
# - stripped: no symbols, no DWARF sections, and a .gnu_debuglink naming the
#   debug file beside it, which holds them.
#   cmake -DDLL=<korvat.dll> -DBITS=<32|64> -P dll_image_test.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DLL OR NOT BITS)
  message(FATAL_ERROR "usage: cmake -DDLL=<dll> -DBITS=<32|64> -P dll_image_test.cmake")
endif()

set(failures "")
macro(fail text)
  list(APPEND failures "${text}")
endmacro()

# Little-endian unsigned integer of <size> bytes at byte <offset> of a hex dump.
function(le_value hex offset size out)
  math(EXPR at "${offset} * 2")
  set(value "")
  foreach(i RANGE 1 ${size})
    math(EXPR byte_at "${at} + (${size} - ${i}) * 2")
    string(SUBSTRING "${hex}" ${byte_at} 2 byte)
    string(APPEND value "${byte}")
  endforeach()
  math(EXPR value "0x${value}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# The same at byte <base> + <delta>: a field of a header at <base>.
function(le_field hex base delta size out)
  math(EXPR at "${base} + ${delta}")
  le_value("${hex}" ${at} ${size} value)
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# The NUL-terminated text of up to <size> bytes at <offset> of a hex dump.
function(hex_text hex offset size out)
  math(EXPR at "${offset} * 2")
  set(text "")
  foreach(i RANGE 1 ${size})
    string(SUBSTRING "${hex}" ${at} 2 byte)
    if(byte STREQUAL "00" OR byte STREQUAL "")
      break()
    endif()
    math(EXPR code "0x${byte}")
    string(ASCII ${code} char)
    string(APPEND text "${char}")
    math(EXPR at "${at} + 2")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Reads the headers of the PE image <file>; sets <prefix>_machine, _stamp,
# _characteristics, _magic, _dll_characteristics, _relocations (size of the
# base relocation table), _imports (address of the import table), _symbols,
# and for every section <prefix>_sections (names, long ones looked up in the
# string table) with <prefix>_flags_<index>, <prefix>_address_<index> and
# <prefix>_range_<index> (file offset;size).
function(read_pe file prefix)
  file(READ ${file} head LIMIT 4096 HEX)
  string(SUBSTRING "${head}" 0 4 mz)
  if(NOT mz STREQUAL "4d5a")
    message(FATAL_ERROR "${file} is not a PE image (no MZ header)")
  endif()
  le_value("${head}" 60 4 pe)
  le_value("${head}" ${pe} 4 signature)
  if(NOT signature EQUAL 17744) # "PE\0\0"
    message(FATAL_ERROR "${file} has no PE signature")
  endif()
  math(EXPR coff "${pe} + 4")
  le_value("${head}" ${coff} 2 machine)
  le_field("${head}" ${coff} 2 2 section_count)
  le_field("${head}" ${coff} 4 4 stamp)
  le_field("${head}" ${coff} 8 4 symbol_table)
  le_field("${head}" ${coff} 12 4 symbols)
  le_field("${head}" ${coff} 16 2 optional_size)
  le_field("${head}" ${coff} 18 2 characteristics)
  math(EXPR optional "${coff} + 20")
  le_value("${head}" ${optional} 2 magic)
  le_field("${head}" ${optional} 70 2 dll_characteristics)
  # The data directories follow the fixed part, 96 bytes in PE32, 112 in PE32+;
  # entry 5 is the base relocation table.
  if(magic EQUAL 523) # 0x20b
    math(EXPR at "${optional} + 112 + 5 * 8 + 4")
  else()
    math(EXPR at "${optional} + 96 + 5 * 8 + 4")
  endif()
  le_value("${head}" ${at} 4 relocations)
  math(EXPR at "${at} - 4 * 8 - 4") # entry 1, the import table
  le_value("${head}" ${at} 4 imports)

  # Section names longer than eight bytes are "/<offset>" into the string
  # table, which follows the symbol table (kept for them even when stripped).
  set(strings "")
  if(symbol_table GREATER 0)
    math(EXPR strings_at "${symbol_table} + ${symbols} * 18")
    file(READ ${file} strings OFFSET ${strings_at} LIMIT 65536 HEX)
  endif()
  set(names "")
  math(EXPR last "${section_count} - 1")
  foreach(index RANGE 0 ${last})
    math(EXPR header "${optional} + ${optional_size} + ${index} * 40")
    hex_text("${head}" ${header} 8 name)
    if(name MATCHES "^/([0-9]+)$")
      hex_text("${strings}" ${CMAKE_MATCH_1} 256 name)
    endif()
    list(APPEND names "${name}")
    le_field("${head}" ${header} 12 4 address)
    set(${prefix}_address_${index} ${address} PARENT_SCOPE)
    le_field("${head}" ${header} 16 4 raw_size)
    le_field("${head}" ${header} 20 4 raw_offset)
    le_field("${head}" ${header} 36 4 flags)
    set(${prefix}_flags_${index} ${flags} PARENT_SCOPE)
    set(${prefix}_range_${index} "${raw_offset};${raw_size}" PARENT_SCOPE)
  endforeach()
  foreach(var machine stamp characteristics magic dll_characteristics relocations imports symbols)
    set(${prefix}_${var} ${${var}} PARENT_SCOPE)
  endforeach()
  set(${prefix}_sections "${names}" PARENT_SCOPE)
endfunction()

read_pe(${DLL} dll)

# The edition this build makes.
if(BITS EQUAL 64)
  set(expected_machine 34404) # 0x8664, x86-64
  set(expected_magic 523)     # PE32+
else()
  set(expected_machine 332)   # 0x14c, i386
  set(expected_magic 267)     # PE32
endif()
if(NOT dll_machine EQUAL expected_machine OR NOT dll_magic EQUAL expected_magic)
  fail("machine ${dll_machine}, optional header ${dll_magic}: not the ${BITS}-bit edition")
endif()

if(NOT dll_stamp EQUAL 0)
  fail("the header carries a time stamp (${dll_stamp}): builds are not reproducible")
endif()

# DllCharacteristics: 0x20 HIGH_ENTROPY_VA, 0x40 DYNAMIC_BASE, 0x100 NX_COMPAT.
set(required DYNAMIC_BASE=64 NX_COMPAT=256)
if(BITS EQUAL 64)
  list(APPEND required HIGH_ENTROPY_VA=32)
endif()
foreach(entry IN LISTS required)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 flag_name)
  list(GET pair 1 bit)
  math(EXPR set_bit "${dll_dll_characteristics} & ${bit}")
  if(set_bit EQUAL 0)
    fail("${flag_name} is off (DllCharacteristics ${dll_dll_characteristics})")
  endif()
endforeach()
# Randomisation moves the image only when it can be relocated.
math(EXPR relocs_stripped "${dll_characteristics} & 1")
if(NOT relocs_stripped EQUAL 0 OR dll_relocations EQUAL 0)
  fail("no base relocation table: DYNAMIC_BASE cannot move the image")
endif()

# Section flags: 0x20000000 execute, 0x80000000 write.
set(index 0)
set(debuglink_index "")
foreach(name IN LISTS dll_sections)
  math(EXPR execute "${dll_flags_${index}} & 536870912")
  math(EXPR write "${dll_flags_${index}} & 2147483648")
  if(NOT execute EQUAL 0 AND NOT write EQUAL 0)
    fail("section ${name} is both writable and executable")
  endif()
  if(name MATCHES "^\\.debug_")
    fail("section ${name}: the DLL is not stripped of its debug information")
  endif()
  if(name STREQUAL ".gnu_debuglink")
    set(debuglink_index ${index})
  endif()
  math(EXPR index "${index} + 1")
endforeach()
# version.dll serves the version resource test; the plug-in itself never
# imports it.
set(file_offset "")
set(index 0)
foreach(name IN LISTS dll_sections)
  list(GET dll_range_${index} 0 raw_offset)
  list(GET dll_range_${index} 1 raw_size)
  math(EXPR end "${dll_address_${index}} + ${raw_size}")
  if(dll_imports GREATER_EQUAL dll_address_${index} AND dll_imports LESS end)
    math(EXPR file_offset "${raw_offset} - ${dll_address_${index}}")
    break()
  endif()
  math(EXPR index "${index} + 1")
endforeach()
if(file_offset STREQUAL "")
  fail("no import table found")
else()
  set(imported "")
  math(EXPR at "${dll_imports} + ${file_offset}")
  while(TRUE)
    file(READ ${DLL} descriptor OFFSET ${at} LIMIT 20 HEX)
    le_value("${descriptor}" 12 4 name_address)
    if(name_address EQUAL 0)
      break()
    endif()
    math(EXPR name_at "${name_address} + ${file_offset}")
    file(READ ${DLL} name_hex OFFSET ${name_at} LIMIT 64 HEX)
    hex_text("${name_hex}" 0 64 import_name)
    string(TOLOWER "${import_name}" import_name)
    list(APPEND imported "${import_name}")
    math(EXPR at "${at} + 20")
  endwhile()
  if(NOT imported)
    fail("the import table names no DLL")
  elseif("version.dll" IN_LIST imported)
    fail("the DLL imports version.dll")
  endif()
endif()

if(NOT dll_symbols EQUAL 0)
  fail("the DLL keeps a symbol table of ${dll_symbols} entries")
endif()

# The debug link names the file beside the DLL, which has what was taken out.
get_filename_component(dll_name ${DLL} NAME)
if(debuglink_index STREQUAL "")
  fail("no .gnu_debuglink section")
else()
  list(GET dll_range_${debuglink_index} 0 link_offset)
  file(READ ${DLL} link OFFSET ${link_offset} LIMIT 256 HEX)
  hex_text("${link}" 0 256 link_name)
  if(NOT link_name STREQUAL "${dll_name}.debug")
    fail(".gnu_debuglink names \"${link_name}\", not ${dll_name}.debug")
  elseif(NOT EXISTS ${DLL}.debug)
    fail("${DLL}.debug, named by the debug link, is missing")
  else()
    read_pe(${DLL}.debug debug)
    foreach(section .debug_info .debug_line)
      if(NOT section IN_LIST debug_sections)
        fail("${dll_name}.debug has no ${section} section")
      endif()
    endforeach()
    if(debug_symbols EQUAL 0)
      fail("${dll_name}.debug has no symbol table")
    endif()
  endif()
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
list(JOIN dll_sections " " shown)
message(STATUS "${BITS}-bit image: DllCharacteristics ${dll_dll_characteristics}, no time stamp, "
               "no writable code; imports ${imported}; stripped, debug link to ${dll_name}.debug; sections ${shown}")
