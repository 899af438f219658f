#pragma once
// Helpers shared by the fuzz targets: a private scratch directory and whole
// files written from the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// A directory of this process's own under the system's temporary path.
inline const std::string& FuzzDir() {
    // Never destroyed, so that the clean-up at exit can still name it.
    static const std::string* dir = [] {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        auto* made =
            new std::string((ec ? std::filesystem::path("/tmp") : base) / "vestrel-fuzzXXXXXX");
        if (::mkdtemp(made->data()) == nullptr)
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(FuzzDir(), ignored);
        });
        return made;
    }();
    return *dir;
}

inline void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}
