# Fast build of the plug-in's behaviour on the host, against a scripted operating system.
find_package(GTest REQUIRED)

add_library(zorvan_core_native STATIC ${ZORVAN_CORE_SOURCES} plugin/plugin_state.cpp
  tests/native/fake_system.cpp)
target_include_directories(zorvan_core_native PUBLIC ${CMAKE_SOURCE_DIR})

add_subdirectory(tests/native)
