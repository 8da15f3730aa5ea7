# What `cmake --install` puts in place for sibling modules: the library, the public headers, a
# CMake package (find_package(farcall) gives the imported target farcall::farcall) and a
# pkg-config file. Both package files locate the install tree from where they are, so an
# installed tree may be moved.
include(CMakePackageConfigHelpers)

set(FARCALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/farcall)

target_include_directories(farcall INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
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
