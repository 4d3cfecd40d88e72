# gpucompiler_set_warnings(<target>): the warning set every target of the project is built with.
function(gpucompiler_set_warnings target)
  target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wnon-virtual-dtor
      -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2
      -Wimplicit-fallthrough)
  if(GPUCOMPILER_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
