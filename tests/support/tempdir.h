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

// Points TMP and TEMP at a fresh folder for a scope, so that every temporary
// file a program makes can be seen; puts both variables back and removes the
// folder with its files afterwards. Without a parent the folder is made in
// the system's temporary folder, else as "tmp" inside the parent.
class TempEnvFolder {
public:
    TempEnvFolder();
    explicit TempEnvFolder(const std::string &parent);
    ~TempEnvFolder();
    TempEnvFolder(const TempEnvFolder &) = delete;
    TempEnvFolder &operator=(const TempEnvFolder &) = delete;
    const std::wstring &path() const { return path_; }   // ends with a backslash
    std::vector<std::wstring> files() const;

private:
    void redirect();
    std::wstring path_;
    std::wstring saved_tmp_, saved_temp_;
    bool had_tmp_ = false, had_temp_ = false;
};

// Names of the plain files in a folder (given with its trailing separator), sorted.
std::vector<std::wstring> list_files(const std::wstring &folder);

// Reads a whole file as bytes; empty when it cannot be read.
std::string read_file(const std::string &path);

}  // namespace kt
