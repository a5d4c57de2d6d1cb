# qn_string_table(<target> <file>)
#
# Compiles the string table <file> (see StringTable.h for its format) into
# <target>: a Python generator turns it into C++ at build time, so the
# generated code is never committed.
set(QN_STRING_TABLE_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/gen_string_table.py CACHE INTERNAL "")

function(qn_string_table target file)
  get_filename_component(abs ${file} ABSOLUTE)
  get_filename_component(stem ${file} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/qn_strings/${target}_${stem}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND Python3::Interpreter ${QN_STRING_TABLE_GENERATOR} ${abs} ${out}
    DEPENDS ${abs} ${QN_STRING_TABLE_GENERATOR}
    COMMENT "String table ${file} of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_link_libraries(${target} PRIVATE qn_win32)
endfunction()

# qn_string_ids(<target> <file>)
#
# Gives <target> (and what links it) the header <stem>Ids.h with the named ids
# of the string table <file> (`<id> IDS_NAME "text"`) as constants, generated
# at build time: code that names a text the table lacks does not compile.
function(qn_string_ids target file)
  get_filename_component(abs ${file} ABSOLUTE)
  get_filename_component(stem ${file} NAME_WE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/qn_string_ids/${target})
  set(out ${dir}/${stem}Ids.h)
  add_custom_command(
    OUTPUT ${out}
    COMMAND Python3::Interpreter ${QN_STRING_TABLE_GENERATOR} --ids ${abs} ${out}
    DEPENDS ${abs} ${QN_STRING_TABLE_GENERATOR}
    COMMENT "String ids of ${file} for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PUBLIC ${dir})
endfunction()
