# The embedded firmware package (resource "FILE" 102): six images written by
# the simulated drives' image generator, zipped at build time into the build
# tree. No firmware binary is kept in the sources.
#
# Provides the target kelvo_firmware_package, the cache variable
# KELVO_FIRMWARE_PACKAGE (the ZIP's path), the generated header
# kelvo_package_path.h (KELVO_FIRMWARE_PACKAGE_PATH for resource scripts) and
# kelvo_embed_firmware_package(target rc_file).
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(KELVO_FIRMWARE_PACKAGE ${CMAKE_BINARY_DIR}/package/firmware.zip
    CACHE INTERNAL "The generated firmware package")
set(_kelvo_package_script ${CMAKE_CURRENT_LIST_DIR}/make_firmware_package.py)

# The generator is a Windows program; it runs under the emulator in the
# project's Wine prefix, which is prepared first (idempotent).
add_custom_command(
  OUTPUT ${KELVO_FIRMWARE_PACKAGE}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix start
  COMMAND ${Python3_EXECUTABLE} ${_kelvo_package_script} ${KELVO_FIRMWARE_PACKAGE}
          ${CMAKE_BINARY_DIR}/package/images
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:kelvo_mkimage>
  DEPENDS kelvo_mkimage ${_kelvo_package_script}
  COMMENT "Generating the firmware package"
  VERBATIM)
add_custom_target(kelvo_firmware_package DEPENDS ${KELVO_FIRMWARE_PACKAGE})

file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/generated/kelvo_package_path.h
  CONTENT "#define KELVO_FIRMWARE_PACKAGE_PATH \"${KELVO_FIRMWARE_PACKAGE}\"\n")

# Lets a target's resource script name the package as FILE 102 through
# KELVO_FIRMWARE_PACKAGE_PATH; the script is recompiled when the package changes.
function(kelvo_embed_firmware_package target rc_file)
  add_dependencies(${target} kelvo_firmware_package)
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated)
  set_property(SOURCE ${rc_file} TARGET_DIRECTORY ${target} APPEND PROPERTY
    OBJECT_DEPENDS ${KELVO_FIRMWARE_PACKAGE} ${CMAKE_BINARY_DIR}/generated/kelvo_package_path.h)
endfunction()
