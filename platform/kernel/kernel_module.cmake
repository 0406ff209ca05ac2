# ferrow_add_kernel_module(<name> SOURCES src... [DEPENDS module...] [LIBRARIES lib...])
#
# Builds a 2.4 module's C sources (gnu89, against our own kernel headers
# only) into one loadable unit with its own namespace, registered under its
# file name "<name>.o". Link the target ferrow_kmod_<name> into a program
# and Kernel::insmod("<name>.o") loads it. DEPENDS names the modules whose
# exported symbols it uses: they are linked too, must be loaded first, and
# cannot be unloaded while this one is loaded. LIBRARIES names kernel
# libraries (ferrow_add_kernel_library) whose objects become part of the
# module, each module with its own copy of their data.
#
# How the namespace is made: everything is compiled with hidden visibility
# except what EXPORT_SYMBOL marks; the objects are combined with ld -r and
# objcopy makes the hidden symbols local (so several modules may each have
# init_module, cleanup_module, trace_level ...). The module's writable data
# sections are renamed per module so the kernel can give every insmod a
# fresh copy of the module's initial data, as loading a new image would.
#
# A build that is no product's (the fuzz build) may replace one function of
# a module by setting FERROW_KMOD_STAND_IN_<name> to the function's name and
# a C source defining it, before the module is added: the source is
# compiled as the module's are, the module's own definition is made weak
# and the stand-in's takes its calls. The module's sources then compile
# without inlining, so no call keeps the module's own copy.
set(FERROW_KERNEL_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")

execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE FERROW_CC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
set(FERROW_CC_INCLUDE ${FERROW_CC_INCLUDE} CACHE INTERNAL "")

# ferrow_add_kernel_library(<name> SOURCES src...)
#
# C sources that several modules link into themselves (LIBRARIES above),
# compiled once as the modules' sources are. What it calls of a module's is
# resolved inside each module that takes it in.
function(ferrow_add_kernel_library name)
  cmake_parse_arguments(L "" "" "SOURCES" ${ARGN})
  add_library(${name} OBJECT ${L_SOURCES})
  ferrow_kernel_c_options(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# The compiler options of every module source: gnu89 against our headers
# only, hidden by default.
function(ferrow_kernel_c_options target)
  target_include_directories(${target} PRIVATE
    ${FERROW_KERNEL_DIR}/include ${PROJECT_SOURCE_DIR}/drivers ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE
    -nostdinc -isystem ${FERROW_CC_INCLUDE}
    -fvisibility=hidden -fno-common -fno-strict-aliasing
    -Wdeclaration-after-statement -Wno-unused-parameter)
  target_compile_definitions(${target} PRIVATE __KERNEL__ MODULE)
  # clang warns about the 2.4 kernel's "field:" initialisers and about an
  # EXPORT_SYMBOL after the definition (localize_module.cmake handles that).
  if(CMAKE_C_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Wno-gnu-designator -Wno-ignored-attributes)
  endif()
endfunction()

function(ferrow_add_kernel_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPENDS;LIBRARIES" ${ARGN})
  if(NOT name MATCHES "^[a-z][a-z0-9_]*$")
    message(FATAL_ERROR "kernel module name '${name}' must be a C identifier")
  endif()
  set(FERROW_KMOD_NAME ${name})
  set(FERROW_KMOD_DEPS "")
  foreach(dep ${M_DEPENDS})
    string(APPEND FERROW_KMOD_DEPS "\"${dep}\", ")
  endforeach()
  set(reg ${CMAKE_CURRENT_BINARY_DIR}/${name}_kmod_registration.c)
  configure_file(${FERROW_KERNEL_DIR}/module_registration.c.in ${reg} @ONLY)

  set(objs ferrow_kmod_${name}_objects)
  add_library(${objs} OBJECT ${M_SOURCES} ${reg})
  ferrow_kernel_c_options(${objs})
  set(lib_objects)
  foreach(lib ${M_LIBRARIES})
    target_link_libraries(${objs} PRIVATE ${lib})
    list(APPEND lib_objects $<TARGET_OBJECTS:${lib}>)
  endforeach()

  set(combined ${CMAKE_CURRENT_BINARY_DIR}/${name}.kmod.r.o)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.kmod.o)
  set(renames)
  foreach(pair "data;.data" "datarl;.data.rel.local" "datar;.data.rel" "sdata;.sdata" "bss;.bss" "sbss;.sbss")
    list(GET pair 0 kind)
    list(GET pair 1 section)
    list(APPEND renames --rename-section ${section}=kmod_${name}_${kind})
  endforeach()
  string(REPLACE ";" "|" renames_arg "${renames}")
  set(stand_in_args)
  set(stand_in_objects)
  if(FERROW_KMOD_STAND_IN_${name})
    list(GET FERROW_KMOD_STAND_IN_${name} 0 stand_in_function)
    list(GET FERROW_KMOD_STAND_IN_${name} 1 stand_in_source)
    add_library(${objs}_stand_in OBJECT ${stand_in_source})
    ferrow_kernel_c_options(${objs}_stand_in)
    target_compile_options(${objs} PRIVATE -fno-inline)
    set(stand_in_objects $<TARGET_OBJECTS:${objs}_stand_in>)
    set(stand_in_args -DLINKER=${CMAKE_LINKER} -DSTAND_IN_FUNCTION=${stand_in_function}
        -DSTAND_IN_OBJECT=${stand_in_objects})
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_LINKER} -r -o ${combined} $<TARGET_OBJECTS:${objs}> ${lib_objects}
    COMMAND ${CMAKE_COMMAND} -DOBJCOPY=${CMAKE_OBJCOPY} -DNM=${CMAKE_NM}
            -DIN=${combined} -DOUT=${out} -DRENAMES=${renames_arg} ${stand_in_args}
            -P ${FERROW_KERNEL_DIR}/localize_module.cmake
    DEPENDS ${objs} $<TARGET_OBJECTS:${objs}> ${M_LIBRARIES} ${lib_objects} ${stand_in_objects}
            ${FERROW_KERNEL_DIR}/localize_module.cmake
    COMMAND_EXPAND_LISTS VERBATIM
    COMMENT "Linking kernel module ${name}.o")
  add_custom_target(ferrow_kmod_${name}_link DEPENDS ${out})

  add_library(ferrow_kmod_${name} INTERFACE)
  add_dependencies(ferrow_kmod_${name} ferrow_kmod_${name}_link)
  target_link_libraries(ferrow_kmod_${name} INTERFACE ${out} ferrow_kernel)
  foreach(dep ${M_DEPENDS})
    target_link_libraries(ferrow_kmod_${name} INTERFACE ferrow_kmod_${dep})
  endforeach()
endfunction()
