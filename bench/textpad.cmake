# The TextPad: a whole text received and loaded, and a flood of received characters.
add_executable(bench_textpad ${CMAKE_CURRENT_LIST_DIR}/bench_textpad.cpp)
target_link_libraries(bench_textpad PRIVATE vestrel_client)
