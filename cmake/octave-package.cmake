# The Octave package norvane-<version>.tar.gz, made from the sources by
# packaging/octave/make-package.cmake: cmake --build <dir> --target octave_package
add_custom_target(octave_package
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DOUT=${CMAKE_BINARY_DIR}
          -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/packaging/octave/make-package.cmake
  COMMENT "Octave package norvane-${PROJECT_VERSION}.tar.gz"
  VERBATIM)
