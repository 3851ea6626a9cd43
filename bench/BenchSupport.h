#pragma once
// Shared by the bench programs.
#include <filesystem>
#include <string>

// Output names of jobs run at once: "out.mp4" becomes "out-1.mp4"; a single job keeps the name.
inline std::string NumberedOutput(const std::string& Name, int Job, int Jobs) {
    if (Jobs == 1) return Name;
    std::filesystem::path p(Name);
    return (p.parent_path() / (p.stem().string() + "-" + std::to_string(Job) + p.extension().string()))
        .string();
}
