# The compact build: the programs as small as they can be made for shipping
# as one packed executable. The same sources, with KZT_COMPACT=1 selecting
# each machine's plain path (dsp/build_options.h): one voice and one filter
# at a time, one loop for every filter mode, the oscillators reading the
# float wave rows, no lockstep pairs and no threaded walk. Output bytes are
# the same as the fast build's; the tests built here check that.
option(KZT_COMPACT "Build the programs for size: plain machine paths, -Oz, link-time optimisation, unused sections dropped" OFF)

if(KZT_COMPACT)
  add_compile_definitions(KZT_COMPACT=1)
  # -Oz, and the whole program optimised at link time: calls between the
  # libraries are inlined or dropped where that is smaller. The link step
  # compiles again, so it gets the arithmetic flags of the compile steps.
  set(CMAKE_CXX_FLAGS_RELEASE "-Oz")
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  add_link_options(-ffp-contract=off -fno-fast-math)
  # Every function and object in its own section, so the linker drops what
  # nothing reaches; no unwind tables outside the targets that throw (see
  # kzt_compact_target). Symbols are left out at link time.
  add_compile_options(-ffunction-sections -fdata-sections)
  # No locks around the first use of a function's static tables: the
  # compact programs render on one thread (no threaded walk), and each
  # table is first reached either in set-up, before the player's writer
  # thread starts, or on that thread alone.
  add_compile_options(-fno-threadsafe-statics)
  # Position-dependent code and programs at a fixed address: data and
  # functions are reached by absolute 32-bit addresses, and no code goes
  # through the GOT for the program's own symbols.
  add_compile_options(-fno-pie)
  add_link_options(-no-pie)
  # The classic symbol hash table: for the program's few dynamic symbols it
  # packs a little smaller than the GNU one, and the loader reads both.
  add_link_options(-Wl,--gc-sections -Wl,-O1 -Wl,--as-needed -Wl,--hash-style=sysv -Wl,--build-id=none)
endif()

# kzt_compact_target(TARGET...): in the compact build, the engine's and the
# programs' code is built without exceptions, RTTI and unwind tables (none of
# it throws or asks a type at run time), and the programs are stripped.
# Calls into shared libraries go through the PLT: a direct call's relative
# address is what the packer's x86 filter turns into repeating bytes, where
# a call through the GOT is not; the packed player is about 120 bytes
# smaller so, for the PLT's 16 bytes per imported function.
function(kzt_compact_target)
  if(NOT KZT_COMPACT)
    return()
  endif()
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
                                             -fno-unwind-tables -fno-stack-protector)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      # A fixed load address (no relocations to apply), no read-only
      # relocation segment and one segment for code and data. No unwind
      # tables from the linker (nothing unwinds through these programs),
      # and the input sections ordered by alignment, which packs about 100
      # bytes smaller than the order of the objects. No symbol of the
      # program's own in the dynamic symbol table (cmake/compact_symbols.map).
      target_link_options(${target} PRIVATE -s -no-pie -Wl,-z,norelro -Wl,-z,noseparate-code
                                            -Wl,--no-eh-frame-hdr -Wl,--no-ld-generated-unwind-info
                                            -Wl,--sort-section=alignment
                                            -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/compact_symbols.map)
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/compact_symbols.map)
    endif()
  endforeach()
endfunction()

# The target `packed`: renderer.packed and player.packed in the build folder,
# each one executable file that unpacks and runs the program
# (tools/pack.sh), with their sizes printed.
function(kzt_compact_packed_files)
  if(NOT KZT_COMPACT)
    return()
  endif()
  set(files)
  foreach(program renderer player)
    if(TARGET ${program})
      set(packed ${CMAKE_BINARY_DIR}/${program}.packed)
      add_custom_command(
        OUTPUT ${packed}
        COMMAND sh ${CMAKE_SOURCE_DIR}/tools/pack.sh $<TARGET_FILE:${program}> ${packed}
        DEPENDS ${program} ${CMAKE_SOURCE_DIR}/tools/pack.sh
        COMMENT "Packing ${program}")
      list(APPEND files ${packed})
    endif()
  endforeach()
  add_custom_target(packed DEPENDS ${files})
endfunction()
