# The layers of the tree, lowest first: the one list of them. A library links
# libraries of its own layer and of the layers below it, never one above;
# qn_check_layers() fails the configuration on a link that does, however the
# link is written (plainly or inside a generator expression such as
# $<BUILD_INTERFACE:...>), and on an include folder of a higher layer. Folders of a
# layer are listed in the order platform/CMakeLists.txt adds them (the store
# asks for the object framework, the type libraries and the directory first).
# The programs a person runs (programs/, one folder each) are the top layer of
# the system; the benchmarks, which drive the programs' code too, stand above
# it. Executables, tests and their helpers stand above every layer and are not
# checked.
set(QN_LAYERS
  "platform/win32"
  "platform/sqlite platform/oleauto platform/typelib platform/security platform/mime platform/help"
  "platform/registry"
  "platform/com"
  "platform/atl platform/directory"
  "platform/svc"
  "platform/atlservice platform/store platform/collection platform/zip platform/mail platform/picker"
  "platform/testsupport"
  "common"
  # Each deliverable builds on the ones before it, never on a later one.
  "ledgerline"
  "engine"
  "service"
  "config"
  "programs"
  "bench")

# Links that go up on purpose, "<library> <library it links>", each with its
# reason in the platform notes (platform/README.md).
set(QN_LAYER_EXCEPTIONS
  # The Exchange services' DefragmentStores reports into the product's logger.
  "Fennick_typelib LedgerlineLib_typelib")

# The folders of the platform's areas, in layer order.
function(qn_platform_areas result)
  set(areas)
  foreach(layer IN LISTS QN_LAYERS)
    string(REPLACE " " ";" folders "${layer}")
    foreach(folder IN LISTS folders)
      if(folder MATCHES "^platform/(.+)$")
        list(APPEND areas ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  set(${result} ${areas} PARENT_SCOPE)
endfunction()

# The layer number of a folder relative to the project (-1: none).
function(_qn_layer_of folder result)
  set(number 0)
  set(found -1)
  foreach(layer IN LISTS QN_LAYERS)
    string(REPLACE " " ";" folders "${layer}")
    foreach(f IN LISTS folders)
      if(folder STREQUAL f OR folder MATCHES "^${f}/")
        set(found ${number})
      endif()
    endforeach()
    math(EXPR number "${number} + 1")
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

function(_qn_targets_below dir result)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _qn_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${result} ${targets} PARENT_SCOPE)
endfunction()

# A target's layer by its folder (-1: in none).
function(_qn_target_layer target result)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
  _qn_layer_of(${folder} layer)
  set(${result} ${layer} PARENT_SCOPE)
endfunction()

# The targets an entry of a link list names: the entry itself, or those
# inside its generator expressions ($<BUILD_INTERFACE:x>, $<LINK_ONLY:x>, ...),
# an alias as the target it stands for.
function(_qn_named_targets entry result)
  set(found)
  string(REGEX MATCHALL "[A-Za-z0-9_.+-]+(::[A-Za-z0-9_.+-]+)*" words "${entry}")
  foreach(word IN LISTS words)
    if(TARGET "${word}")
      get_target_property(aliased ${word} ALIASED_TARGET)
      if(aliased)
        set(word ${aliased})
      endif()
      list(APPEND found ${word})
    endif()
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# The project folders an entry of an include list names (a generated folder of
# the build as the source folder it is generated for).
function(_qn_named_folders entry result)
  set(found)
  string(REGEX MATCHALL "/[^<>;,$]+" paths "${entry}")
  foreach(path IN LISTS paths)
    cmake_path(NORMAL_PATH path)
    foreach(root IN ITEMS ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
      cmake_path(IS_PREFIX root "${path}" NORMALIZE inside)
      if(inside)
        file(RELATIVE_PATH folder ${root} ${path})
        list(APPEND found "${folder}")
        break()
      endif()
    endforeach()
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

function(qn_check_layers)
  _qn_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(wrong)
  foreach(target IN LISTS targets)
    # Programs, tests and their helpers (in a tests/ folder or named for
    # tests) stand above every layer.
    get_target_property(type ${target} TYPE)
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
    if(NOT type MATCHES "LIBRARY$" OR folder MATCHES "(^|/)tests(/|$)" OR target MATCHES "test")
      continue()
    endif()
    _qn_layer_of(${folder} layer)
    if(layer LESS 0)
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(entry IN LISTS links interface)
      _qn_named_targets("${entry}" named)
      foreach(link IN LISTS named)
        get_target_property(imported ${link} IMPORTED)
        if(imported OR "${target} ${link}" IN_LIST QN_LAYER_EXCEPTIONS)
          continue()
        endif()
        _qn_target_layer(${link} linked)
        if(linked GREATER layer)
          get_target_property(linkDir ${link} SOURCE_DIR)
          file(RELATIVE_PATH linkFolder ${PROJECT_SOURCE_DIR} ${linkDir})
          list(APPEND wrong "  ${target} (${folder}) links ${link} (${linkFolder}), a higher layer")
        endif()
      endforeach()
    endforeach()
    get_target_property(includes ${target} INCLUDE_DIRECTORIES)
    get_target_property(interfaceIncludes ${target} INTERFACE_INCLUDE_DIRECTORIES)
    foreach(entry IN LISTS includes interfaceIncludes)
      _qn_named_folders("${entry}" named)
      foreach(included IN LISTS named)
        _qn_layer_of(${included} includedLayer)
        if(includedLayer GREATER layer)
          list(APPEND wrong "  ${target} (${folder}) includes ${included}, a higher layer")
        endif()
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES wrong)
  if(wrong)
    string(REPLACE ";" "\n" wrong "${wrong}")
    message(FATAL_ERROR "A library links or includes one of a higher layer (the layers: cmake/QnLayers.cmake):\n${wrong}")
  endif()
endfunction()
