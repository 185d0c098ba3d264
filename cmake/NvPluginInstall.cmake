# nv_install_plugin_bundle(<path> <kind>): `cmake --install` (component
# "plugins") puts the plug-in
# (a bundle folder or one file) where hosts look: ~/.vst3 or ~/.clap when no
# install prefix was chosen, else <prefix>/lib/vst3 or <prefix>/lib/clap.
function(nv_install_plugin_bundle path kind)
  # CMake's own default prefix: chosen by nobody, so the user's folders.
  set(default_prefix "/usr/local")
  install(CODE "
    if(\"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"${default_prefix}\")
      set(nv_dest \"\$ENV{HOME}/.${kind}\")
    else()
      set(nv_dest \"\${CMAKE_INSTALL_PREFIX}/lib/${kind}\")
    endif()
    if(IS_DIRECTORY \"${path}\")
      file(INSTALL \"${path}\" DESTINATION \"\${nv_dest}\" USE_SOURCE_PERMISSIONS)
    else()
      file(INSTALL \"${path}\" DESTINATION \"\${nv_dest}\")
    endif()" COMPONENT plugins)
endfunction()
