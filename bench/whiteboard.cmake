# Whiteboard: received segments with the window open, and sending a picture.
add_executable(bench_whiteboard ${CMAKE_CURRENT_LIST_DIR}/bench_whiteboard.cpp)
target_link_libraries(bench_whiteboard PRIVATE vestrel_options vestrel_client)
