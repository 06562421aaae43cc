# Precompiled headers: the outside headers that most files of a target read,
# parsed once per target instead of once per file. The header lists follow
# the packages a target declares, so a precompiled header never brings in a
# package its target may not use.
#
# Only builds that ask for them use them (QEL_PRECOMPILE_HEADERS: the
# sanitizer build of scripts/test, where parsing is a large share): ccache
# does not cache a compile that reads a precompiled header, and a build
# without them is the one that shows a .cc file that forgets an include. The header checks of QEL_VERIFY_HEADERS never
# use them: they compile each header with nothing before it.

set(QEL_PCH_STD <algorithm> <chrono> <functional> <map> <memory> <optional> <sstream> <string> <variant> <vector>)
set(QEL_PCH_GLIB <glib.h> <gio/gio.h>)
set(QEL_PCH_SOUP <libsoup/soup.h>)
set(QEL_PCH_JSON <nlohmann/json.hpp>)
set(QEL_PCH_GTKMM <gtkmm/box.h> <gtkmm/button.h> <gtkmm/label.h> <gtkmm/window.h> <cairomm/context.h>)
set(QEL_PCH_GTEST <gtest/gtest.h>)

# The headers above that go with the packages (imported targets) named.
function(qel_pch_headers out)
  set(headers ${QEL_PCH_STD})
  foreach(package IN LISTS ARGN)
    if(package STREQUAL "PkgConfig::GLIB")
      list(APPEND headers ${QEL_PCH_GLIB})
    elseif(package STREQUAL "PkgConfig::SOUP")
      list(APPEND headers ${QEL_PCH_SOUP})
    elseif(package STREQUAL "nlohmann_json::nlohmann_json")
      list(APPEND headers ${QEL_PCH_JSON})
    elseif(package STREQUAL "PkgConfig::GTKMM")
      list(APPEND headers ${QEL_PCH_GTKMM})
    elseif(package STREQUAL "GTest::gtest")
      list(APPEND headers ${QEL_PCH_GTEST})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES headers)
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

# qel_precompile(<target> <packages>): the target's files start from one
# precompiled header made of what its packages bring. Making it costs a few
# parses of those headers and loading it is not free: a target of fewer than
# four files is left alone.
function(qel_precompile target)
  if(NOT QEL_PRECOMPILE_HEADERS)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cc$")
  list(LENGTH sources count)
  if(count LESS 4)
    return()
  endif()
  qel_pch_headers(headers ${ARGN})
  target_precompile_headers(${target} PRIVATE ${headers})
  # A precompiled header that the compiler cannot use is read as text: slow
  # and silent. This makes it a warning, and so an error.
  target_compile_options(${target} PRIVATE -Winvalid-pch)
endfunction()
