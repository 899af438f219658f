# The PostgreSQL store against SQLite, and the takeover of a class by a
# standby host after a kill and after its link is cut (run by hand:
# build/bench/bench_store [commits|takeover|vanish]; vanish needs root).
add_executable(bench_store ${CMAKE_CURRENT_LIST_DIR}/bench_store.cpp)
target_link_libraries(bench_store PRIVATE vestrel_server_core)
target_compile_definitions(bench_store PRIVATE VESTREL_SERVER_EXE="$<TARGET_FILE:vestrel-server>")
add_dependencies(bench_store vestrel-server)
