#pragma once
// Counts how often any process opens one file, through inotify on its folder: the program reads
// its picture once for every paint, so the count is the number of its paints that reached the
// file. Opens of other files in the folder, and renames onto the name, do not count.

#include <filesystem>
#include <string>

class FileOpens
{
public:
    // Starts counting now. Throws std::runtime_error when inotify cannot watch the folder.
    explicit FileOpens(const std::filesystem::path& file);
    ~FileOpens();

    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;

    // The opens so far, with every event the kernel has queued read.
    int Count();

private:
    int descriptor = -1;
    std::string name;
    int count = 0;
};
