# cmake -DQN_WORK=<folder> -DQN_GENERATOR=<generator> -P LayersTest.cmake
#
# The layer check (QnLayers.cmake) on a small project of interface libraries,
# one per folder: a tree whose links and include folders all point down
# passes, and each kind of upward link fails the configuration, naming the
# link.
cmake_minimum_required(VERSION 3.25)
set(module ${CMAKE_CURRENT_LIST_DIR}/../QnLayers.cmake)

# What every case starts from: each of these points down, plainly or inside a
# generator expression.
set(base_platform/win32 "add_library(low INTERFACE)\n")
set(base_platform/com
    "add_library(com INTERFACE)\n"
    "target_link_libraries(com INTERFACE $<BUILD_INTERFACE:low>)\n"
    "target_include_directories(com INTERFACE \${PROJECT_SOURCE_DIR}/platform/win32/include)\n")
set(base_engine "add_library(engine INTERFACE)\ntarget_link_libraries(engine INTERFACE com)\n")
set(base_service "add_library(service INTERFACE)\ntarget_link_libraries(service INTERFACE engine)\n")

# <case>|<folder>|<what it adds>|<what the failure says, or nothing>
set(cases
    "down|engine||"
    "deliverable|engine|target_link_libraries(engine INTERFACE service)|engine (engine) links service (service)"
    "wrapped|platform/win32|target_link_libraries(low INTERFACE $<BUILD_INTERFACE:com>)|low (platform/win32) links com (platform/com)"
    "include|platform/win32|target_include_directories(low INTERFACE \${PROJECT_SOURCE_DIR}/platform/com/include)|low (platform/win32) includes platform/com/include"
    "wrapped include|platform/win32|target_include_directories(low INTERFACE $<BUILD_INTERFACE:\${PROJECT_SOURCE_DIR}/service>)|low (platform/win32) includes service")

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 folder)
  list(GET fields 2 added)
  list(GET fields 3 expected)
  string(MAKE_C_IDENTIFIER "${name}" id)
  set(source ${QN_WORK}/${id}/source)
  file(REMOVE_RECURSE ${QN_WORK}/${id})
  file(WRITE ${source}/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.25)\n"
       "project(layers LANGUAGES NONE)\n"
       "include(${module})\n"
       "foreach(folder platform/win32 platform/com engine service)\n"
       "  add_subdirectory(\${folder})\n"
       "endforeach()\n"
       "qn_check_layers()\n")
  foreach(each platform/win32 platform/com engine service)
    set(text ${base_${each}})
    if(each STREQUAL folder)
      string(APPEND text "${added}\n")
    endif()
    file(WRITE ${source}/${each}/CMakeLists.txt ${text})
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -G ${QN_GENERATOR} -S ${source} -B ${QN_WORK}/${id}/build
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  string(FIND "${flat}" "${expected}" at)
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      message(SEND_ERROR "${name}: a tree that only points down failed:\n${output}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(result EQUAL 0 OR NOT flat MATCHES "higher layer" OR at LESS 0)
    message(SEND_ERROR "${name}: expected a failure naming \"${expected}\", got (${result}):\n${output}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures EQUAL 0)
  message(STATUS "every case as expected")
endif()
