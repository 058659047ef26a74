# The layer check on a small tree: an include running up, a test and a top-level file that may
# include anything, and a folder that is placed in one order and left out of the other.
#   cmake -DWORK_DIR=<scratch folder> -P cmake/CheckLayersTest.cmake
set(tree ${WORK_DIR}/check_layers_fixture)
file(REMOVE_RECURSE ${tree})
file(WRITE ${tree}/src/display/view.hpp "#pragma once\n")
file(WRITE ${tree}/src/core/base.hpp "#pragma once\n")
file(WRITE ${tree}/src/core/reach.cpp "#include \"core/base.hpp\"\n#include \"display/view.hpp\"\n")
file(WRITE ${tree}/src/core/reach_test.cpp "#include \"extra/thing.hpp\"\n")
file(WRITE ${tree}/src/extra/thing.hpp "#include \"display/view.hpp\"\n")
file(WRITE ${tree}/src/main.cpp "#include \"extra/thing.hpp\"\n")

function(check_layers layers out_result out_output)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DTOLVEK_ROOT=${tree} "-DTOLVEK_LAYERS=${layers}"
      -P ${CMAKE_CURRENT_LIST_DIR}/CheckLayers.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

set(failures)
check_layers("core;display;top" result first_output)
foreach(expected
    "src/core/reach.cpp includes display/view.hpp, which sits above it (core < display)\n"
    "src/extra/ has no place in the layer order"
    "src/main.cpp includes extra/thing.hpp, whose folder has no place in the layer order\n"
    "2 include(s) run up the layers, 1 folder(s) have no place in them")
  string(FIND "${first_output}" "${expected}" at)
  if(at EQUAL -1)
    list(APPEND failures "missing: ${expected}")
  endif()
endforeach()
if(result EQUAL 0)
  list(APPEND failures "an include running up passed")
endif()

check_layers("display;core;extra;top" result output)
if(NOT result EQUAL 0)
  list(APPEND failures "a tree whose includes all run down failed:\n${output}")
endif()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}\n--- the check's output on the tree with includes running up ---\n${first_output}")
endif()
