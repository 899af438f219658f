# Whiteboard: received segments with the window open, and sending a picture.
add_executable(bench_whiteboard ${CMAKE_CURRENT_LIST_DIR}/bench_whiteboard.cpp ${PROJECT_SOURCE_DIR}/tests/support/BmpWrite.cpp)
target_include_directories(bench_whiteboard PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_whiteboard PRIVATE vestrel_options vestrel_client)
