// Scratch folders and whole files for the tests.
#include "support/Scratch.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

ScratchDir::ScratchDir() {
    m_previous = std::filesystem::current_path().string();
    std::string templ = (std::filesystem::temp_directory_path() / "vestrel-testXXXXXX").string();
    // mkdtemp fills in the six X characters inside templ's own buffer, so after success templ
    // itself is the new folder's name.
    m_path = ::mkdtemp(templ.data()) ? templ : std::string();
    std::filesystem::current_path(m_path);
}

ScratchDir::~ScratchDir() {
    // The error_code overloads report filesystem failures here instead of throwing from a
    // destructor, and the old directory is restored before the scratch one is deleted.
    std::error_code ec;
    std::filesystem::current_path(m_previous, ec);
    std::filesystem::remove_all(m_path, ec);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
