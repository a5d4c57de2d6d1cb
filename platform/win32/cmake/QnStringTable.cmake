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
