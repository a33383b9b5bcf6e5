#pragma once
#include <map>
#include <string>
#include <vector>

// The old converter command line and its translation to today's ffmpeg.
namespace legacy {

struct Options
{
    std::string input;
    bool haveInput = false;
    std::string output;
    bool haveOutput = false;
    bool overwrite = false;
    bool deinterlace = false;
    bool sameQuality = false;
    std::map<std::string, std::string> values; // "-b" -> "256k", ...
};

// Accepts exactly the options the program's conversion jobs write.
bool Parse(const std::vector<std::string> &args, Options &options, std::string &error);

// The ffmpeg arguments (without the program) for the parsed options.
std::vector<std::string> FfmpegArguments(const Options &options);

} // namespace legacy
