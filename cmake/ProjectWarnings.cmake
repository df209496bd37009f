# project_warnings(<target>): the project's warning set, errors when MEROVAN_WERROR is on.
function(project_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    $<$<BOOL:${MEROVAN_WERROR}>:-Werror>)
endfunction()
