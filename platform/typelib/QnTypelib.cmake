# qn_add_typelib(<file.idl> [IMPORTS <other.idl> ...])
#
# One target per type-library description: generates <Name>.h, <Name>_info.h,
# <Name>_proxy.h and <Name>_proxies.cpp from <file.idl> (<Name> is its base
# name) into <binary dir>/<Name>_typelib and compiles the proxies and stubs once,
# into the static library <Name>_typelib. Every target that includes <Name>.h
# links that library; it brings the generated headers' directory, those of the
# imports and qn_typelib:
#
#   qn_add_typelib(QnTarvLib.idl
#     IMPORTS ${PROJECT_SOURCE_DIR}/ledgerline/LedgerlineLib.idl
#             ${PROJECT_SOURCE_DIR}/engine/QnTarvelLib.idl
#             ${PROJECT_SOURCE_DIR}/platform/store/Fennick.idl)
#   target_link_libraries(my_service PRIVATE QnTarvLib_typelib CDO_typelib)
#
# IMPORTS lists every description that <file.idl> imports, directly or through
# another import (relative paths are taken from the current source directory);
# the generator reads them to resolve their types, and the target links their
# own <Name>_typelib targets (which may be defined later in the tree). A target
# that uses a library its main one does not import links that library's target
# too. The files are generated again when a description or the generator
# changes.
#
# The proxies are compiled with hidden symbols, so that each binary that takes
# them (a deliverable too) keeps its own registration, as before; only the
# anchor LinkProxies is visible. Each <Name>.h refers to it where the COM runtime
# is linked (QN_COM_PROXIES), so the linker takes the proxies into every binary
# that uses the library from there, and a binary that includes the header
# without linking the target fails to link.
set(QN_TYPELIB_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/tools/typelibgen.py CACHE INTERNAL "")
file(GLOB QN_TYPELIB_GENERATOR_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_LIST_DIR}/tools/*.py ${CMAKE_CURRENT_LIST_DIR}/tools/tlgen/*.py)
set(QN_TYPELIB_GENERATOR_SOURCES ${QN_TYPELIB_GENERATOR_SOURCES} CACHE INTERNAL "")

function(qn_add_typelib idl)
  cmake_parse_arguments(TL "" "" "IMPORTS" ${ARGN})
  if(TL_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qn_add_typelib(${idl}): unexpected arguments ${TL_UNPARSED_ARGUMENTS}")
  endif()
  get_filename_component(main ${idl} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(name ${main} NAME_WE)
  set(target ${name}_typelib)
  if(TARGET ${target})
    message(FATAL_ERROR "qn_add_typelib(${idl}): ${target} already exists; one target per description")
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(descriptions ${main})
  set(import_args)
  set(import_targets)
  foreach(imp IN LISTS TL_IMPORTS)
    get_filename_component(imp_abs ${imp} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(imp_name ${imp_abs} NAME_WE)
    list(APPEND descriptions ${imp_abs})
    list(APPEND import_args --import ${imp_abs})
    list(APPEND import_targets ${imp_name}_typelib)
  endforeach()
  set(headers ${out_dir}/${name}.h ${out_dir}/${name}_info.h ${out_dir}/${name}_proxy.h)
  set(source ${out_dir}/${name}_proxies.cpp)
  get_filename_component(main_name ${main} NAME)
  add_custom_command(
    OUTPUT ${headers} ${source}
    COMMAND ${Python3_EXECUTABLE} ${QN_TYPELIB_GENERATOR} --out-dir ${out_dir} ${import_args} ${main}
    DEPENDS ${descriptions} ${QN_TYPELIB_GENERATOR_SOURCES}
    COMMENT "Generating the type library ${main_name}"
    VERBATIM)
  add_library(${target} STATIC ${source} ${headers})
  # The headers declare the interfaces on COM's (ObjIdl.h); a binary that
  # uses them without the COM runtime still finds those.
  target_include_directories(${target} PUBLIC ${out_dir} ${PROJECT_SOURCE_DIR}/platform/com/include)
  # qn_com gives the proxies source QN_COM_PROXIES and the marshaller it registers with.
  target_link_libraries(${target} PUBLIC qn_typelib ${import_targets} PRIVATE qn_com)
  set_target_properties(${target} PROPERTIES
    QN_TYPELIB_DESCRIPTION ${main}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# The former per-target form generated a description again in every target.
function(qn_typelib target)
  message(FATAL_ERROR "qn_typelib(${target} ...) is gone: define the description's target once with "
                      "qn_add_typelib(<file.idl> IMPORTS ...) and link <Name>_typelib")
endfunction()
