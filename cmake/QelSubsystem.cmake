# Subsystems: one folder of src/ each, built as an object library, and the
# arrows between them.
#
# Every subsystem gets an include root of its own in the build tree that
# holds one link, <root>/<name> -> src/<name>. A subsystem's compile sees its
# own root and the roots of the subsystems it declares (and theirs, through
# the headers target), nothing else: including a header of a folder that is
# not declared fails with "No such file or directory".

set(QEL_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include)

# qel_subsystem(<name> [PRECOMPILE] [STATIC] DEPENDS <subsystems> PACKAGES <imported targets> SOURCES <.cc files>)
# Defines qel_<name>_headers (interface: include roots and packages, no code)
# and qel_<name> (the object files). PRECOMPILE: its files start from a
# precompiled header of its packages (cmake/QelPrecompiled.cmake), for the
# subsystems whose files mostly read the heavy ones. STATIC: qel_<name> is a
# static library instead, for the programs outside src/ that link it too.
function(qel_subsystem name)
  cmake_parse_arguments(ARG "PRECOMPILE;STATIC" "" "DEPENDS;PACKAGES;SOURCES" ${ARGN})
  set(root ${QEL_INCLUDE_ROOTS}/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} SYMBOLIC)

  set(deps)
  foreach(dep IN LISTS ARG_DEPENDS)
    if(NOT TARGET qel_${dep}_headers)
      message(FATAL_ERROR "${name} depends on ${dep}, which is not defined before it")
    endif()
    list(APPEND deps qel_${dep}_headers)
  endforeach()
  qel_packages(packages ${ARG_DEPENDS})
  list(APPEND packages ${ARG_PACKAGES})
  list(REMOVE_DUPLICATES packages)
  add_library(qel_${name}_headers INTERFACE)
  target_include_directories(qel_${name}_headers INTERFACE ${root})
  target_link_libraries(qel_${name}_headers INTERFACE ${deps} ${ARG_PACKAGES})

  # Every header compiles on its own with what its folder declares.
  if(QEL_VERIFY_HEADERS)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(TRANSFORM headers REPLACE "^${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${name}")
    target_sources(qel_${name}_headers INTERFACE FILE_SET HEADERS BASE_DIRS ${root} FILES ${headers})
    set_target_properties(qel_${name}_headers PROPERTIES VERIFY_INTERFACE_HEADER_SETS ON)
  endif()

  set(kind OBJECT)
  if(ARG_STATIC)
    set(kind STATIC)
  endif()
  add_library(qel_${name} ${kind} ${ARG_SOURCES})
  target_link_libraries(qel_${name} PUBLIC qel_${name}_headers)
  # GLib's messages of the folder carry its name (core/diagnostics.h).
  target_compile_definitions(qel_${name} PRIVATE G_LOG_DOMAIN="qel-${name}")
  if(ARG_PRECOMPILE)
    qel_precompile(qel_${name} ${packages})
  endif()
  set_property(GLOBAL PROPERTY QEL_DEPENDS_${name} ${ARG_DEPENDS})
  set_property(GLOBAL PROPERTY QEL_PACKAGES_${name} ${packages})
endfunction()

# The packages (imported targets) that the named subsystems and all below
# them declare.
function(qel_packages out)
  set(result)
  foreach(name IN LISTS ARGN)
    get_property(packages GLOBAL PROPERTY QEL_PACKAGES_${name})
    list(APPEND result ${packages})
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The subsystems named and every one they depend on, lowest first.
function(qel_closure out)
  set(result)
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo name)
    if(name IN_LIST result)
      continue()
    endif()
    get_property(deps GLOBAL PROPERTY QEL_DEPENDS_${name})
    set(missing)
    foreach(dep IN LISTS deps)
      if(NOT dep IN_LIST result)
        list(APPEND missing ${dep})
      endif()
    endforeach()
    if(missing)
      list(PREPEND todo ${missing} ${name})
    else()
      list(APPEND result ${name})
    endif()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Links the object files of the named subsystems and of all below them into
# target (a program or a shared library).
function(qel_link_subsystems target)
  qel_closure(names ${ARGN})
  foreach(name IN LISTS names)
    target_link_libraries(${target} PRIVATE qel_${name})
  endforeach()
endfunction()
