# Benchmarks of vestrel-server (run by hand: build/bench/bench_server [logins|chat|file|tls|store]).
add_executable(bench_server ${CMAKE_CURRENT_LIST_DIR}/bench_server.cpp)
target_link_libraries(bench_server PRIVATE vestrel_server_core)
target_compile_definitions(bench_server PRIVATE VESTREL_SERVER_EXE="$<TARGET_FILE:vestrel-server>")
add_dependencies(bench_server vestrel-server)
