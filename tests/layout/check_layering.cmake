# Every folder of src/ includes only from itself or from a folder on a strictly lower
# level, so that the core stays free of the window and each layer can be read without
# the ones above. Folders on one level (the runner and the viewer, say) never include
# each other.
# Run as: cmake -DSRC=<src dir> -P check_layering.cmake
set(levels
  math=0 json=0 bytes=0 system=0 output=0
  dynamics=1 draw=1
  bodies=2
  articulated=3 world=3
  agent=4
  control=5
  scene=6
  picture=7 env=7
  runner=8 viewer=8 pelmora=8)
foreach(entry IN LISTS levels)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 folder)
  list(GET pair 1 level)
  set(level_${folder} ${level})
endforeach()

file(GLOB_RECURSE sources RELATIVE "${SRC}" "${SRC}/*.h" "${SRC}/*.cpp")
# A wrong path would find nothing, and nothing breaks no rule.
if(NOT sources)
  message(FATAL_ERROR "No sources under '${SRC}'")
endif()
set(violations "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${source}")
  if(NOT DEFINED level_${folder})
    string(APPEND violations "\n  ${source}: folder '${folder}' has no place in the layering")
    continue()
  endif()
  file(STRINGS "${SRC}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^/\"]+)/")
      string(APPEND violations "\n  ${source}: '${line}' names no folder")
      continue()
    endif()
    set(target "${CMAKE_MATCH_1}")
    if(target STREQUAL folder)
      continue()
    elseif(NOT DEFINED level_${target})
      string(APPEND violations "\n  ${source}: includes unknown folder '${target}'")
    elseif(NOT level_${target} LESS level_${folder})
      string(APPEND violations "\n  ${source}: ${folder} reaches ${target}, which is not below it")
    endif()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "Layering violated:${violations}")
endif()
