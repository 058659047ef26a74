# The include walk shared by the configure step (which units of the standalone check reach
# nlohmann/json) and by the layer check, which runs as a script at build time.

# The project's own includes of `file` ("dir/name.hpp" lines), as paths under src/ or tests/ of
# the source tree `root`.
function(tolvek_project_includes root file out_var)
  file(STRINGS ${file} lines REGEX "^#include \"")
  set(found)
  foreach(line ${lines})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" name "${line}")
    foreach(folder src tests)
      if(EXISTS ${root}/${folder}/${name})
        list(APPEND found ${root}/${folder}/${name})
        break()
      endif()
    endforeach()
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()
