# qn_typelib(<target> <file.idl> [IMPORTS <other.idl> ...])
#
# Generates <file>.h and <file>_info.h (and those of every import) from a
# type-library description into <binary dir>/<target>_typelib, adds that
# directory to the target's include path and links qn_typelib. The headers are
# generated again when a description or the generator changes. One call per
# target: IMPORTS also takes descriptions that the main one does not import.
#
# The proxies and stubs of all those libraries are compiled once, in the
# generated <target>_proxies.cpp added to the target's sources (empty unless the
# target links qn_com, which defines QN_COM_PROXIES). Each header refers to its
# library's anchor there, so every binary that includes it with the runtime
# linked takes that object, also from a static library.
set(QN_TYPELIB_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/tools/typelibgen.py CACHE INTERNAL "")
file(GLOB QN_TYPELIB_GENERATOR_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_LIST_DIR}/tools/*.py ${CMAKE_CURRENT_LIST_DIR}/tools/tlgen/*.py)
set(QN_TYPELIB_GENERATOR_SOURCES ${QN_TYPELIB_GENERATOR_SOURCES} CACHE INTERNAL "")

function(qn_typelib target idl)
  cmake_parse_arguments(TL "" "" "IMPORTS" ${ARGN})
  if(TL_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qn_typelib(${target}): unexpected arguments ${TL_UNPARSED_ARGUMENTS}")
  endif()
  get_target_property(done ${target} QN_TYPELIB_DESCRIPTION)
  if(done)
    message(FATAL_ERROR "qn_typelib(${target}): already called for ${done}; one call per target, "
                        "with the other descriptions as IMPORTS")
  endif()
  get_filename_component(main ${idl} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES QN_TYPELIB_DESCRIPTION ${main})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_typelib)
  set(descriptions ${main})
  set(import_args)
  foreach(imp IN LISTS TL_IMPORTS)
    get_filename_component(imp_abs ${imp} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND descriptions ${imp_abs})
    list(APPEND import_args --import ${imp_abs})
  endforeach()
  set(outputs)
  foreach(desc IN LISTS descriptions)
    get_filename_component(base ${desc} NAME_WE)
    list(APPEND outputs ${out_dir}/${base}.h ${out_dir}/${base}_info.h ${out_dir}/${base}_proxy.h)
  endforeach()
  list(APPEND outputs ${out_dir}/${target}_proxies.cpp)
  get_filename_component(main_name ${main} NAME)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${QN_TYPELIB_GENERATOR} --out-dir ${out_dir}
            --proxies-source ${target}_proxies.cpp ${import_args} ${main}
    DEPENDS ${descriptions} ${QN_TYPELIB_GENERATOR_SOURCES}
    COMMENT "Generating the type library headers of ${main_name} for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${outputs})
  target_include_directories(${target} PUBLIC ${out_dir})
  target_link_libraries(${target} PUBLIC qn_typelib)
endfunction()
