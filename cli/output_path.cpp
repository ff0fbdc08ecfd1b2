/*
 * Decides, before any request, whether the output names a file that may be written.
 */
#include "cli/output_path.h"

#include <filesystem>
#include <system_error>

#include "client/audio_file.h"

std::string RefuseOutput(const SynthesizeOptions& options, const std::string& path) {
    std::error_code error;
    // A trailing slash, or a folder at the given name or at its ".mp3" path, counts as a folder.
    // The error_code keeps is_directory from throwing.
    if (options.output.ends_with('/') || std::filesystem::is_directory(options.output, error) ||
        std::filesystem::is_directory(path, error)) {
        return "--output " + options.output + " names a folder; give the file's name, such as " +
               (std::filesystem::path(options.output) / "speech.mp3").lexically_normal().string();
    }
    if (!options.force && PathExists(path)) {
        return path + " already exists; --force replaces it";
    }
    return {};
}
