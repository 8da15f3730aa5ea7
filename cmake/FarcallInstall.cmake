# What `cmake --install` puts in place for sibling modules: the library, the public headers, a
# CMake package (find_package(farcall) gives the imported target farcall::farcall) and a
# pkg-config file. Both package files locate the install tree from where they are, so an
# installed tree may be moved.
include(CMakePackageConfigHelpers)

set(FARCALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/farcall)

target_include_directories(farcall INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The headers need C++11 (farcall/cxx_requirements.h): a module that links farcall::farcall gets
# at least that standard.
target_compile_features(farcall INTERFACE cxx_std_11)
install(TARGETS farcall EXPORT farcallTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/farcall DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(EXPORT farcallTargets NAMESPACE farcall:: DESTINATION ${FARCALL_CMAKE_DIR}
  FILE farcallTargets.cmake)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/farcallConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/farcallConfig.cmake INSTALL_DESTINATION ${FARCALL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/farcallConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/farcallConfig.cmake
              ${PROJECT_BINARY_DIR}/package/farcallConfigVersion.cmake
  DESTINATION ${FARCALL_CMAKE_DIR})

# pkg-config: the prefix relative to the .pc file's own directory.
file(RELATIVE_PATH FARCALL_PC_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" FARCALL_PC_PREFIX "${FARCALL_PC_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/farcall.pc.in ${PROJECT_BINARY_DIR}/package/farcall.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/farcall.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The service: the systemd unit, its configuration files (settings, feedback configuration), the empty directory of the sibling
# modules' manifests, the service user (sysusers.d) and the sibling modules' shared parent
# directory (tmpfiles.d). Configuration lives under /etc (as GNUInstallDirs places it: /etc for
# the prefix /usr, /etc/opt/NAME for /opt/NAME, PREFIX/etc otherwise), and the unit names the
# installed files by absolute path. `cmake --install --prefix` fixes the prefix only then, so
# these are written at install time, straight into their place (two installs at once, into two
# prefixes, never share a file).
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(prefix STREQUAL \"/usr\")
    set(etc \"/etc\")
  elseif(prefix MATCHES \"^/opt/\")
    set(etc \"/etc\${prefix}\")
  else()
    set(etc \"\${prefix}/etc\")
  endif()
  set(FARCALL_UNIT_BINDIR \"\${prefix}/${CMAKE_INSTALL_BINDIR}\")
  set(FARCALL_UNIT_LIBDIR \"\${prefix}/${CMAKE_INSTALL_LIBDIR}\")
  set(FARCALL_UNIT_MODULES_DIR \"\${etc}/tessalink-feedback/modules.d\")
  set(FARCALL_UNIT_CONFIG_FILE \"\${etc}/tessalink-feedback/tessalink-feedback.conf\")
  set(FARCALL_UNIT_FEEDBACK_CONFIG \"\${etc}/tessalink-feedback/CustomerExperience_Feedback.xml\")
  set(unit \"\$ENV{DESTDIR}\${prefix}/lib/systemd/system/tessalink-feedback.service\")
  message(STATUS \"Installing: \${unit}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/tessalink-feedback.service.in\" \"\${unit}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")
  file(INSTALL DESTINATION \"\${etc}/tessalink-feedback\" TYPE FILE
       FILES \"${PROJECT_SOURCE_DIR}/cmake/tessalink-feedback.conf\"
             \"${PROJECT_SOURCE_DIR}/cmake/CustomerExperience_Feedback.xml\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${FARCALL_UNIT_MODULES_DIR}\")
  file(INSTALL DESTINATION \"\${prefix}/lib/sysusers.d\" TYPE FILE
       RENAME tessalink-feedback.conf FILES \"${PROJECT_SOURCE_DIR}/cmake/tessalink-feedback.sysusers\")
  file(INSTALL DESTINATION \"\${prefix}/lib/tmpfiles.d\" TYPE FILE
       RENAME tessalink-feedback.conf FILES \"${PROJECT_SOURCE_DIR}/cmake/tessalink-feedback.tmpfiles\")
")
