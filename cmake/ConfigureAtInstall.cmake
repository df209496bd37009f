# Run by the install script (merovan_install_configured in InstallConfigured.cmake): fills in a
# template for the prefix of the install that runs and installs the result.
include_guard(GLOBAL)

function(merovan_configure_at_install template name destination work_dir version
         bindir sbindir libdir includedir datadir libexecdir)
  set(prefix "${CMAKE_INSTALL_PREFIX}")
  foreach(dir bindir sbindir libdir includedir datadir libexecdir)
    if(NOT IS_ABSOLUTE "${${dir}}")
      set(${dir} "${prefix}/${${dir}}")
    endif()
  endforeach()
  set(PROJECT_VERSION "${version}")
  # One work file per staging root and prefix, so that installs running side by side (a package
  # build next to a plain install) never share one.
  string(MD5 key "$ENV{DESTDIR}|${prefix}")
  set(made "${work_dir}/${key}/${name}")
  configure_file("${template}" "${made}" @ONLY)
  if(NOT IS_ABSOLUTE "${destination}")
    set(destination "${prefix}/${destination}")
  endif()
  # file(INSTALL) adds DESTDIR and records the file in the install manifest of this scope.
  file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${made}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
