# Benchmarks of the file formats: bitmap files and the sound conversion chain.
add_executable(bench_bitmap ${CMAKE_CURRENT_LIST_DIR}/bench_bitmap.cpp ${PROJECT_SOURCE_DIR}/tests/support/BmpWrite.cpp)
target_include_directories(bench_bitmap PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_bitmap PRIVATE vestrel_options vestrel_bitmap)

add_executable(bench_sound ${CMAKE_CURRENT_LIST_DIR}/bench_sound.cpp)
target_link_libraries(bench_sound PRIVATE vestrel_options vestrel_soundconv)
