# The upgrade files the product embeds: the matrix from this folder, and the
# firmware image, bootloader, digests and configuration script that
# ryn_imagebuilder writes at build time. Included from upgrade/CMakeLists.txt.
#
# Library ryn_upgraderesources; call ryn::initUpgradeResources() once before
# opening ":/serial.reg" and the files it names.

set(_upres_src ${PROJECT_SOURCE_DIR}/resources/upgrade)
set(_upres_out ${CMAKE_CURRENT_BINARY_DIR}/upgraderesources)
file(MAKE_DIRECTORY ${_upres_out})

add_custom_command(
  OUTPUT ${_upres_out}/2.4.8_KOLT4-PG2.X.bin ${_upres_out}/2.4.8_KOLT4-PG2.X.sh1
  COMMAND ryn_imagebuilder firmware --product --version 2.4.8
          --out ${_upres_out}/2.4.8_KOLT4-PG2.X.bin --sha1 ${_upres_out}/2.4.8_KOLT4-PG2.X.sh1
  DEPENDS ryn_imagebuilder
  COMMENT "Writing the synthetic 2.4.8 firmware image"
  VERBATIM)
add_custom_command(
  OUTPUT ${_upres_out}/2.4.8_bootloader.bin ${_upres_out}/2.4.8_bootloader.sh1
  COMMAND ryn_imagebuilder bootloader --size 6144 --version 2.4.8
          --out ${_upres_out}/2.4.8_bootloader.bin --sha1 ${_upres_out}/2.4.8_bootloader.sh1
  DEPENDS ryn_imagebuilder
  VERBATIM)
add_custom_command(
  OUTPUT ${_upres_out}/2.4.8_config.b64
  COMMAND ryn_imagebuilder script --out ${_upres_out}/2.4.8_config.b64
  DEPENDS ryn_imagebuilder
  VERBATIM)

set(RYN_MATRIX_FILE ${_upres_src}/serial.reg)
configure_file(${_upres_src}/upgrade_resources.qrc.in ${_upres_out}/upgrade_resources.qrc @ONLY)
# Compress whatever gets smaller, as the large image does.
qt5_add_big_resources(_upres_objects ${_upres_out}/upgrade_resources.qrc OPTIONS --threshold 10)

add_library(ryn_upgraderesources STATIC ${_upres_src}/UpgradeResources.cpp ${_upres_objects})
target_include_directories(ryn_upgraderesources PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ryn_upgraderesources PUBLIC Qt5::Core)
