# Benchmark of stored messages: the message list and reading big attachments.
add_executable(bench_messages ${CMAKE_CURRENT_LIST_DIR}/bench_messages.cpp)
target_link_libraries(bench_messages PRIVATE vestrel_client)
