# qn_thread_safety_check(<target> ...)
#
# The target thread_safety_check compiles the sources of the named targets'
# annotated classes once more with clang and -Wthread-safety as errors, so
# that a member read or written without the lock its QN_GUARDED_BY names fails
# the build. It only compiles (through the compiler cache, without
# optimisation); nothing is linked or run. Each source gets the definitions and
# include paths of its target, and the check waits for the target, whose
# generated headers it needs.
#
# A guarded member is private, so only its class's sources can misuse it:
# Foo.cpp and FooPart.cpp for an annotated Foo.h (or one that includes an
# annotated class template of its folder), and any source that carries
# annotations itself. Which ones is decided when CMake configures.
find_program(QN_CLANGXX NAMES clang++)
if(NOT QN_CLANGXX)
  message(FATAL_ERROR "The lock checks need clang++ (tools/install-deps.sh installs it); -DQN_THREAD_SAFETY=OFF goes without them")
endif()

set(QN_ANNOTATION_PATTERN "QN_(GUARDED_BY|PT_GUARDED_BY|REQUIRES|EXCLUDES)\\(")

function(qn_annotated file result)
  file(STRINGS ${file} hits REGEX "${QN_ANNOTATION_PATTERN}" LIMIT_COUNT 1)
  if(hits)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(qn_thread_safety_check)
  set(objects)
  foreach(target ${ARGN})
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    set(defs "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
    set(incs "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
    # Headers of the target's folder and its subfolders (src/, include/, a
    # library's own folder), tests aside.
    file(GLOB_RECURSE headers ${dir}/*.h)
    list(FILTER headers EXCLUDE REGEX "/tests/")
    set(stems)
    set(annotatedHeaders)
    foreach(header ${headers})
      qn_annotated(${header} annotated)
      if(annotated)
        cmake_path(GET header FILENAME name)
        list(APPEND annotatedHeaders ${name})
      endif()
    endforeach()
    foreach(header ${headers})
      cmake_path(GET header FILENAME name)
      file(STRINGS ${header} includes REGEX "^#include \"")
      foreach(included ${annotatedHeaders})
        if(name STREQUAL included OR includes MATCHES "#include \"${included}\"")
          cmake_path(GET header STEM stem)
          list(APPEND stems ${stem})
          break()
        endif()
      endforeach()
    endforeach()
    foreach(source ${sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir})
      # Generated sources (the string tables) hold no locks.
      if(NOT source MATCHES "\\.cpp$" OR NOT source MATCHES "^${PROJECT_SOURCE_DIR}/"
         OR source MATCHES "^${PROJECT_BINARY_DIR}/")
        continue()
      endif()
      qn_annotated(${source} annotated)
      cmake_path(GET source FILENAME name)
      foreach(stem ${stems})
        string(FIND "${name}" "${stem}" at)
        if(at EQUAL 0)
          set(annotated TRUE)
        endif()
      endforeach()
      if(NOT annotated)
        continue()
      endif()
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
      set(object ${PROJECT_BINARY_DIR}/thread-safety/${rel}.o)
      add_custom_command(
        OUTPUT ${object}
        COMMAND ${QN_CCACHE} ${QN_CLANGXX} -std=c++20 -O0 -fPIC "$<$<BOOL:${defs}>:-D$<JOIN:${defs},;-D>>"
                "$<$<BOOL:${incs}>:-I$<JOIN:${incs},;-I>>"
                # The shared accessors (engine/PropertyAccess.h) take a guarded
                # member by reference together with the lock they take for it,
                # which the reference check cannot see.
                -Wthread-safety -Werror=thread-safety -Wno-thread-safety-reference
                -MD -MF ${object}.d -c ${source} -o ${object}
        DEPENDS ${source}
        DEPFILE ${object}.d
        COMMENT "Checking the locks of ${rel}"
        COMMAND_EXPAND_LISTS VERBATIM)
      list(APPEND objects ${object})
    endforeach()
  endforeach()
  add_custom_target(thread_safety_check DEPENDS ${objects})
  add_dependencies(thread_safety_check ${ARGN})
endfunction()
