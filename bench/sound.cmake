# Push-to-talk end to end: the real client against the fake server of the tests.
if(TARGET test_support)
  add_executable(bench_sound_ops ${CMAKE_CURRENT_LIST_DIR}/bench_sound_ops.cpp)
  target_link_libraries(bench_sound_ops PRIVATE vestrel_options test_support)
endif()
