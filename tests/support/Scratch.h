#pragma once
// Scratch folders and whole-file reads and writes for every test, the pure
// ones included (nothing here needs Qt).
#include <string>

// A fresh, empty working directory for one test; the previous one is restored
// when the object goes away.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_previous;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
