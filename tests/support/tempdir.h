// A fresh temporary folder made the current directory for one test, removed
// with its files afterwards (the library's logs are written to the current
// directory).
#pragma once

#include <string>
#include <vector>

namespace kt {

class TempCwd {
public:
    TempCwd();
    ~TempCwd();
    TempCwd(const TempCwd &) = delete;
    TempCwd &operator=(const TempCwd &) = delete;
    const std::string &path() const { return path_; }
    bool exists(const std::string &name) const;
    std::string read(const std::string &name) const;

private:
    std::string previous_;
    std::string path_;
};

// Names of the plain files in a folder (given with its trailing separator), sorted.
std::vector<std::wstring> list_files(const std::wstring &folder);

// Reads a whole file as bytes; empty when it cannot be read.
std::string read_file(const std::string &path);

}  // namespace kt
