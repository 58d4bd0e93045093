# One static library per framework area, built from every .cpp in its folder
# (sub-folders included); files named for another platform are left out.

function(velmo_filter_platform listvar)
  set(out "")
  foreach(src ${${listvar}})
    get_filename_component(stem ${src} NAME_WE)
    set(keep TRUE)
    foreach(sfx ${VELMO_OTHER_SUFFIXES})
      if(stem MATCHES "${sfx}$")
        set(keep FALSE)
      endif()
    endforeach()
    if(keep)
      list(APPEND out ${src})
    endif()
  endforeach()
  set(${listvar} ${out} PARENT_SCOPE)
endfunction()

# The immediate sub-folders of dir, for code split into concern folders whose
# headers are included by bare name.
function(velmo_subfolders dir outvar)
  file(GLOB children LIST_DIRECTORIES true ${dir}/*)
  set(out "")
  foreach(child ${children})
    if(IS_DIRECTORY ${child})
      list(APPEND out ${child})
    endif()
  endforeach()
  set(${outvar} ${out} PARENT_SCOPE)
endfunction()

function(velmo_area area lib deps)
  set(dir ${CMAKE_SOURCE_DIR}/velmo/VClasses/${area})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  velmo_filter_platform(srcs)
  list(FILTER srcs EXCLUDE REGEX "EntryShim[A-Za-z0-9]*\\.cpp$")
  if(NOT srcs)
    # An area with no code yet still exists as a target so the link lines stay stable.
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${lib} STATIC ${srcs})
  target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR}/velmo/VClasses ${dir})
  # An area may be split into concern folders (Core's Crt, Text, Os, Data and
  # Diag; Net's Socket, Tls and Pki; ...); their headers are still included
  # by bare name.
  velmo_subfolders(${dir} concern_dirs)
  if(concern_dirs)
    target_include_directories(${lib} PUBLIC ${concern_dirs})
  endif()
  if(deps)
    target_link_libraries(${lib} PUBLIC ${deps})
  endif()
  # The C-runtime replacements are compiled so that the compiler cannot turn
  # their loops back into calls to themselves.
  # (-fno-tree-loop-distribute-patterns is GCC's; clang builds the fuzz targets.)
  set(crt_options -ffreestanding -fno-builtin)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND crt_options -fno-tree-loop-distribute-patterns)
  endif()
  foreach(src ${srcs})
    get_filename_component(name ${src} NAME)
    if(name MATCHES "^VCrt")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "${crt_options}")
    endif()
  endforeach()
  set(VELMO_AREA_DIR_${area} ${dir} PARENT_SCOPE)
endfunction()

# Executables start through the runtime's entry: the toolchain's start-up code
# still runs (it runs the global constructors of the C++ library), and its
# main/wmain hands over to velmo::ProgramEntry. WINDOWED marks a program with
# its own windows: on Windows it is linked for the GUI subsystem, so starting
# it opens no console; its standard handles are those its starter hands over
# (a file or a pipe when redirected, none otherwise).
function(velmo_link_entry target)
  cmake_parse_arguments(PARSE_ARGV 1 entry "WINDOWED" "" "")
  if(WIN32)
    set(shim ${CMAKE_SOURCE_DIR}/velmo/VClasses/Core/Crt/VEntryShimWin32.cpp)
  else()
    set(shim ${CMAKE_SOURCE_DIR}/velmo/VClasses/Core/Crt/VEntryShimPosix.cpp)
  endif()
  if(EXISTS ${shim})
    target_sources(${target} PRIVATE ${shim})
  endif()
  if(WIN32)
    target_link_options(${target} PRIVATE -municode)
    if(entry_WINDOWED)
      # The subsystem alone: -mwindows would also add libraries to the imports.
      target_link_options(${target} PRIVATE -Wl,--subsystem,windows)
    endif()
    set(def ${CMAKE_SOURCE_DIR}/velmo/VClasses/Core/Crt/VExports.def)
    if(EXISTS ${def})
      # CMake does not hand a .def source to the linker for executables; ld
      # takes it as an input file.
      target_link_options(${target} PRIVATE ${def})
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${def})
    endif()
  endif()
endfunction()
