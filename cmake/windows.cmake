# The real plug-in: zorvan.dll, its tools and its tests, all run under Wine.
enable_language(RC)

set(ZORVAN_BIN ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${ZORVAN_BIN})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${ZORVAN_BIN})
# A user's machine has no mingw runtime: everything but Windows itself is linked in.
add_link_options(-static -static-libgcc -static-libstdc++)
# Hardened as Windows expects of a DLL loaded into another program: stack canaries (the static
# runtime brings their check), a base the loader may move (ASLR) and data pages that never run
# (DEP). The release's header check fails when any of these goes missing.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong>)
add_link_options(-fstack-protector-strong -Wl,--dynamicbase,--nxcompat)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# Type library, header and GUIDs from the IDL.
set(WIDL_FLAGS --win32 -I /usr/share/mingw-w64/include -L /usr/lib/i386-linux-gnu/wine/i386-windows)
set(IDL ${CMAKE_SOURCE_DIR}/resources/zorvansong.idl)
# widl writes the time into the type library; a release takes it from the commit (ZORVAN_SOURCE_TIME,
# "YYYY-MM-DD hh:mm:ss" in UTC) so that one commit gives one DLL.
set(ZORVAN_WIDL widl)
if(ZORVAN_SOURCE_TIME)
  find_program(FAKETIME faketime REQUIRED)
  set(ZORVAN_WIDL env TZ=UTC ${FAKETIME} -f "${ZORVAN_SOURCE_TIME}" widl)
endif()
add_custom_command(
  OUTPUT ${ZORVAN_GEN}/zorvansong.tlb ${ZORVAN_GEN}/zorvansong.h ${ZORVAN_GEN}/zorvansong_i.c
  COMMAND ${ZORVAN_WIDL} ${WIDL_FLAGS} -t -o ${ZORVAN_GEN}/zorvansong.tlb ${IDL}
  COMMAND ${ZORVAN_WIDL} ${WIDL_FLAGS} -h -o ${ZORVAN_GEN}/zorvansong.h ${IDL}
  COMMAND ${ZORVAN_WIDL} ${WIDL_FLAGS} -u -o ${ZORVAN_GEN}/zorvansong_i.c ${IDL}
  DEPENDS ${IDL}
  COMMENT "Compiling the zorvansong type library"
  VERBATIM)
add_custom_target(zorvan_idl DEPENDS ${ZORVAN_GEN}/zorvansong.tlb ${ZORVAN_GEN}/zorvansong.h)
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/zorvan.rc PROPERTIES
  OBJECT_DEPENDS ${ZORVAN_GEN}/zorvansong.tlb)

add_library(zorvan_idl_guids STATIC ${ZORVAN_GEN}/zorvansong_i.c)
add_dependencies(zorvan_idl_guids zorvan_idl)

add_library(zorvan_core STATIC ${ZORVAN_CORE_SOURCES} core/system_calls_win32.cpp
  core/custom_text_file/file_error_win32.cpp core/custom_text_file/read_win32.cpp
  core/custom_text_file/replace_win32.cpp core/plugin_state_win32.cpp)

add_library(zorvan SHARED
  plugin/module.cpp
  plugin/type_info.cpp
  plugin/com_boundary.cpp
  plugin/registration.cpp
  plugin/registration_journal.cpp
  plugin/registry_tree.cpp
  plugin/file_identity.cpp
  plugin/com_server.cpp
  plugin/zorvan_object.cpp
  resources/zorvan.rc
  resources/zorvan.def)
set_target_properties(zorvan PROPERTIES PREFIX "" OUTPUT_NAME zorvan)
target_compile_options(zorvan PRIVATE $<$<COMPILE_LANGUAGE:RC>:-I${ZORVAN_GEN}>)
target_link_libraries(zorvan PRIVATE zorvan_core zorvan_idl_guids ole32 oleaut32 uuid user32 advapi32)
# The .def names the exports plainly; stdcall decorations are resolved to them.
target_link_options(zorvan PRIVATE -Wl,--enable-stdcall-fixup)

# One commit gives the same DLL wherever and whenever it is built: no time stamp in the PE header
# and no build folder in its symbols, which the release keeps apart (zorvan.dll.debug).
foreach(target zorvan zorvan_core zorvan_idl_guids)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-g
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=/zorvan -ffile-prefix-map=${CMAKE_BINARY_DIR}=/zorvan/build>)
endforeach()
target_link_options(zorvan PRIVATE -Wl,--no-insert-timestamp)

# Test programs (and their listing by gtest_discover_tests) run in the build's own prefix,
# whatever the caller's environment says.
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml= wine)

add_subdirectory(tools)
add_subdirectory(tests/wine)
add_subdirectory(tests/soak)
add_subdirectory(tests/installer)
add_subdirectory(bench)
