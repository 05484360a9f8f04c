# zarn_add_com_module(NAME SOURCES src... [LIBS lib...] [EXPORTS symbol...] [OUTPUT_DIRECTORY dir])
# A shared library that exports DllGetClassObject, DllCanUnloadNow, DllRegisterServer, DllUnregisterServer
# and the given symbols, and nothing else: every other symbol, those of the static libraries it links
# included, stays inside the module, so that each module keeps its own copy of the platform layers' state.
# Modules land in the build's lib/ folder unless OUTPUT_DIRECTORY says otherwise.
function(zarn_add_com_module name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIRECTORY" "SOURCES;LIBS;EXPORTS" ${ARGN})
  set(exports DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer ${ARG_EXPORTS})
  list(JOIN exports ";\n    " export_lines)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  # Written only when its text changes: a rewritten script would relink the module at every configure.
  file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global:\n    ${export_lines};\n  local: *;\n};\n" @ONLY)
  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE "LINKER:--version-script=${map}" "LINKER:--no-undefined")
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${map})
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  else()
    # A module of lib/ is one that `zarn register` finds, so the commands need it built.
    set_property(GLOBAL APPEND PROPERTY ZARN_DELIVERABLE_MODULES ${name})
  endif()
endfunction()
