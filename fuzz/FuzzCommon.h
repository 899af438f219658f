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
    static const std::string dir = [] {
        std::string templ = "/tmp/vestrel-fuzzXXXXXX";
        if (::mkdtemp(templ.data()) == nullptr)
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(FuzzDir(), ignored);
        });
        return templ;
    }();
    return dir;
}

inline void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}
