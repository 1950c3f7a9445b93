# Install rules and the Debian package (scripts/package builds it with CPack from the release preset).
#
#   /usr/lib/zelkor-agent-studio/   the executable, resources/deploy, and the package-managed marker
#   /usr/bin/zelkor-agent-studio    a link to the executable
#   /usr/share/applications, /usr/share/icons/hicolor   the menu entry and the icons

set(ZELKOR_PACKAGE_MAINTAINER_EMAIL "packages@zelkor.example" CACHE STRING "Maintainer address of the Debian package")

set(zelkor_package_dir lib/zelkor-agent-studio)
install(TARGETS zelkor-agent-studio RUNTIME DESTINATION ${zelkor_package_dir})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/deploy/ DESTINATION ${zelkor_package_dir}/resources/deploy)
# The package manager owns this copy: the app does not replace it itself.
file(WRITE ${CMAKE_BINARY_DIR}/package-managed "Installed by the system's package manager.\n")
install(FILES ${CMAKE_BINARY_DIR}/package-managed DESTINATION ${zelkor_package_dir})
file(CREATE_LINK ../${zelkor_package_dir}/zelkor-agent-studio ${CMAKE_BINARY_DIR}/zelkor-agent-studio.link SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/zelkor-agent-studio.link DESTINATION bin RENAME zelkor-agent-studio)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/com.zelkor.agentstudio.desktop DESTINATION share/applications)
foreach(icon "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")
  string(REPLACE ":" ";" icon "${icon}")
  list(GET icon 0 size)
  list(GET icon 1 file)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file} DESTINATION share/icons/hicolor/${size}/apps
          RENAME zelkor-agent-studio.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelkor-agent-studio)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debian orders "~" below everything, so the beta sorts below 1.0.0.
set(CPACK_DEBIAN_PACKAGE_VERSION "1.0.0~beta.7")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zelkor <${ZELKOR_PACKAGE_MAINTAINER_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Zelkor Agent Studio — a visual canvas for designing, debugging, and deploying multi-agent AI workflows.")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
