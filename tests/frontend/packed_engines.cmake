# zav_packed_bodies: zav with every function body packed at its "}" and
# read back as it compiles (packed_bodies.cpp wraps the budget's test with
# the linker's --wrap), and zav_streamed_bodies, which also packs each
# body's done statements as it is read from its first one on; both beside
# zav so that they find the same Asm/ folder. Included by tests/frontend
# and, for the arm64 tests, by the AArch64 build, which has no tests.
set(packed_keep _ZN3zav16KeepBodyUnpackedEPNS_7TPardexEPNS_10FuncRecordE)
set(packed_done _ZN3zav18PackDoneStatementsEPNS_7TPardexE)
foreach(engine zav_packed_bodies zav_streamed_bodies)
  add_executable(${engine} ${CMAKE_SOURCE_DIR}/driver/main.cpp ${CMAKE_SOURCE_DIR}/tests/frontend/packed_bodies.cpp)
  target_compile_options(${engine} PRIVATE ${ZAV_WARNINGS})
  target_link_libraries(${engine} PRIVATE zav_driver)
  target_link_options(${engine} PRIVATE -static-libstdc++ -static-libgcc -Wl,--wrap=${packed_keep})
  add_dependencies(${engine} zav_data)
endforeach()
target_compile_definitions(zav_streamed_bodies PRIVATE ZAV_STREAM_EVERY_BODY)
target_link_options(zav_streamed_bodies PRIVATE -Wl,--wrap=${packed_done})
