# Reads the export and import tables of kavro.dll and kavro.exe with
# objdump -p: the DLL exports exactly Do_kavro, kavro_run and kavro_version,
# undecorated, and neither imports anything but DLLs that Windows ships
# (KERNEL32 and the C runtime), so no compiler runtime DLL has to travel
# with them.
#   cmake -DOBJDUMP=<objdump> -DDLL=<kavro.dll> -DEXE=<kavro.exe> -P check_binary_tables.cmake

cmake_policy(VERSION 3.25)

set(system_dlls kernel32.dll msvcrt.dll ucrtbase.dll)

function(read_tables file exports_var imports_var)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${file} failed: ${status}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(exports "")
  set(imports "")
  set(in_names FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_names TRUE)
    elseif(in_names AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
      list(APPEND exports "${CMAKE_MATCH_1}")
    elseif(in_names)
      set(in_names FALSE)
    endif()
    if(line MATCHES "DLL Name: (.+)$")
      list(APPEND imports "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${exports_var} "${exports}" PARENT_SCOPE)
  set(${imports_var} "${imports}" PARENT_SCOPE)
endfunction()

set(failures "")

read_tables(${DLL} dll_exports dll_imports)
list(SORT dll_exports)
if(NOT dll_exports STREQUAL "Do_kavro;kavro_run;kavro_version")
  list(LENGTH dll_exports count)
  list(SUBLIST dll_exports 0 8 shown)
  string(APPEND failures "${DLL} exports ${count} names [${shown}...], "
                         "not exactly Do_kavro, kavro_run, kavro_version\n")
endif()

read_tables(${EXE} exe_exports exe_imports)
foreach(file_imports IN ITEMS "${DLL}|${dll_imports}" "${EXE}|${exe_imports}")
  string(REPLACE "|" ";" pair "${file_imports}")
  list(POP_FRONT pair file)
  if(NOT pair)
    string(APPEND failures "${file} imports no DLL at all: objdump output not understood\n")
  endif()
  foreach(dll IN LISTS pair)
    string(TOLOWER "${dll}" lower)
    if(NOT lower IN_LIST system_dlls AND NOT lower MATCHES "^api-ms-win-crt-")
      string(APPEND failures "${file} imports ${dll}, which Windows does not ship\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "exports: ${dll_exports}; DLL imports: ${dll_imports}; tool imports: ${exe_imports}")
