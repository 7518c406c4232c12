# The library's folders as layers (see the root CMakeLists.txt).
#
# zir_layer(<folder> SEES <folders...> LIBS <targets...>)
#   Declares <folder> a layer and adds it. Its sources (zir_add_objects in the
#   folder's CMakeLists.txt) are compiled with an include root that holds only
#   the folders it SEES: symbolic links under <build>/layers/<folder>. So
#   `#include "net/CHttp.h"` in a folder that does not see net/ fails to
#   compile. LIBS are the outside libraries the folder uses; a folder without
#   curl or libusb among them also gets a guard header that poisons their
#   entry points, so including their headers fails even where they sit in a
#   default include path.
#
# zir_add_objects(zir_<folder> <sources...>)
#   The folder's OBJECT library; the shared library and its static twin are
#   made of all of them.

set_property(GLOBAL PROPERTY ZIR_OBJECT_LIBS "")

function(zir_layer folder)
  cmake_parse_arguments(L "" "" "SEES;LIBS" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  # Drop links of folders no longer seen (only the links: file(REMOVE) never
  # follows them).
  file(GLOB present LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
  foreach(entry ${present})
    if(NOT entry IN_LIST L_SEES)
      file(REMOVE ${root}/${entry})
    endif()
  endforeach()
  foreach(seen ${L_SEES})
    if(NOT EXISTS ${root}/${seen})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${seen} ${root}/${seen} SYMBOLIC)
    endif()
  endforeach()
  set(guards "")
  if(NOT "PkgConfig::CURL" IN_LIST L_LIBS)
    list(APPEND guards ${CMAKE_SOURCE_DIR}/cmake/layer-guards/no-curl.h)
  endif()
  if(NOT "PkgConfig::LIBUSB" IN_LIST L_LIBS)
    list(APPEND guards ${CMAKE_SOURCE_DIR}/cmake/layer-guards/no-libusb.h)
  endif()
  set_property(GLOBAL PROPERTY ZIR_LAYER_${folder}_ROOT ${root})
  set_property(GLOBAL PROPERTY ZIR_LAYER_${folder}_LIBS ${L_LIBS})
  set_property(GLOBAL PROPERTY ZIR_LAYER_${folder}_GUARDS ${guards})
  add_subdirectory(${CMAKE_SOURCE_DIR}/${folder} ${CMAKE_BINARY_DIR}/${folder})
endfunction()

function(zir_add_objects name)
  string(REGEX REPLACE "^zir_" "" folder ${name})
  get_property(root GLOBAL PROPERTY ZIR_LAYER_${folder}_ROOT)
  if(NOT root)
    message(FATAL_ERROR "${name}: ${folder}/ is not declared with zir_layer()")
  endif()
  get_property(libs GLOBAL PROPERTY ZIR_LAYER_${folder}_LIBS)
  get_property(guards GLOBAL PROPERTY ZIR_LAYER_${folder}_GUARDS)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PRIVATE ${root})
  target_link_libraries(${name} PRIVATE ${libs})
  foreach(guard ${guards})
    target_compile_options(${name} PRIVATE "SHELL:-include ${guard}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZIR_OBJECT_LIBS ${name})
endfunction()
