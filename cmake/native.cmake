# Fast build of the plug-in's behaviour on the host, against a scripted operating system.
find_package(GTest REQUIRED)

add_library(zorvan_core_native STATIC ${ZORVAN_CORE_SOURCES} core/plugin_state.cpp
  tests/native/fake_system.cpp)

add_subdirectory(tests/native)
add_subdirectory(tests/release)
