#include "LegacyOptions.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

namespace legacy {

namespace {

const std::set<std::string> &valueOptions()
{
    static const std::set<std::string> names = {
        "-i", "-b", "-r", "-s", "-vcodec", "-vtag", "-aspect", "-bt", "-f", "-target",
        "-bufsize", "-g", "-qscale", "-maxrate", "-acodec", "-atag", "-ab", "-ar", "-ac"};
    return names;
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string extensionOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return lower(path.substr(dot + 1));
}

// ffmpeg treats "name:" at the start of a file name as a protocol; the
// prefix keeps every file name a plain file.
std::string asFile(const std::string &path)
{
    return path.empty() ? path : "file:" + path;
}

std::string mapVideoCodec(const std::string &codec)
{
    return codec;
}

std::string mapAudioCodec(const std::string &codec)
{
    if (codec == "libfaac" || codec == "libvo_aacenc")
        return "aac";
    if (codec == "libamr_nb")
        return "libopencore_amrnb";
    return codec;
}

std::string mapFormat(const std::string &format)
{
    if (format == "aac")
        return "adts";
    return format;
}

// Half of a rate written as "256k", "1.5M" or "12200"; the text itself when
// it is no such number.
std::string halfRate(const std::string &rate)
{
    char *end = nullptr;
    double bits = std::strtod(rate.c_str(), &end);
    if (end == rate.c_str())
        return rate;
    const std::string suffix = lower(end);
    if (suffix == "k")
        bits *= 1000;
    else if (suffix == "m")
        bits *= 1000000;
    else if (!suffix.empty())
        return rate;
    if (bits <= 0)
        return rate;
    return std::to_string((long long)(bits / 2));
}

} // namespace

bool Parse(const std::vector<std::string> &args, Options &options, std::string &error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "-y") {
            options.overwrite = true;
        } else if (a == "-deinterlace") {
            options.deinterlace = true;
        } else if (a == "-sameq") {
            options.sameQuality = true;
        } else if (valueOptions().count(a)) {
            if (i + 1 >= args.size()) {
                error = "missing value for option " + a;
                return false;
            }
            const std::string &value = args[++i];
            if (a == "-i") {
                if (options.haveInput) {
                    error = "only one input file is supported";
                    return false;
                }
                options.input = value;
                options.haveInput = true;
            } else {
                options.values[a] = value;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unrecognized option " + a;
            return false;
        } else {
            if (options.haveOutput) {
                error = "only one output file is supported";
                return false;
            }
            options.output = a;
            options.haveOutput = true;
        }
    }
    if (!options.haveInput) {
        error = "no input file given (-i)";
        return false;
    }
    if (!options.haveOutput) {
        error = "no output file given";
        return false;
    }
    return true;
}

std::vector<std::string> FfmpegArguments(const Options &o)
{
    auto value = [&o](const char *name) {
        const auto it = o.values.find(name);
        return it == o.values.end() ? std::string() : it->second;
    };

    const std::string format = mapFormat(value("-f"));
    const std::string container = format.empty() ? extensionOf(o.output) : format;
    static const std::set<std::string> audioContainers = {
        "mp3", "wav", "adts", "aac", "ac3", "mp2", "m4a", "flac", "oga", "wma", "amr"};
    static const std::set<std::string> flashContainers = {"flv", "swf"};
    // Containers whose default video encoder is libx264.
    static const std::set<std::string> h264Containers = {"mov", "mp4", "m4v", "mkv",
                                                         "matroska", "ipod"};
    // Containers made for handheld players, which decode a narrow H.264 subset.
    static const std::set<std::string> deviceContainers = {"mp4", "m4v", "ipod"};
    static const std::set<std::string> phoneContainers = {"3gp", "3g2"};
    const bool audioOnly = audioContainers.count(container) > 0;
    const bool flash = flashContainers.count(container) > 0;

    std::vector<std::string> a = {"-nostdin", "-hide_banner", "-nostats",
                                  "-loglevel", "repeat+level+info", "-progress", "pipe:1",
                                  o.overwrite ? "-y" : "-n", "-i", asFile(o.input)};
    auto add = [&a](const std::string &opt, const std::string &v) {
        if (!v.empty()) {
            a.push_back(opt);
            a.push_back(v);
        }
    };

    add("-target", value("-target"));
    a.insert(a.end(), {"-sn", "-dn"});

    if (audioOnly) {
        a.push_back("-vn");
    } else {
        const std::string vcodec = mapVideoCodec(value("-vcodec"));
        const std::string encoder =
            !vcodec.empty() ? vcodec : (h264Containers.count(container) ? "libx264" : "");
        const bool x264 = encoder == "libx264";
        add("-c:v", vcodec);
        add("-tag:v", value("-vtag"));
        add("-b:v", value("-b"));
        add("-r", value("-r"));
        add("-s", value("-s"));
        add("-aspect", value("-aspect"));
        add("-bt", value("-bt"));
        add("-g", value("-g"));
        // libx264 ignores a fixed quantiser; the bit rate then governs.
        if (!x264)
            add("-q:v", value("-qscale"));
        if (o.sameQuality && value("-qscale").empty()) {
            if (x264)
                add("-crf", "18");
            else
                add("-q:v", "1");
        }
        if (x264 && deviceContainers.count(container)) {
            // x264's defaults (High profile, B-frames, CABAC, 8x8 transform)
            // give files the players refuse. The PSP's screen size marks its
            // preset: it plays Main; the iPod, iPhone and Zune play Baseline.
            add("-profile:v", value("-s") == "368x208" ? "main" : "baseline");
            add("-level:v", "3.0");
        }
        std::string maxrate = value("-maxrate");
        std::string bufsize = value("-bufsize");
        if (phoneContainers.count(container) && maxrate.empty() && !value("-b").empty()) {
            // Left alone the encoders overshoot a low rate by a third; phones
            // stream from small buffers, so half a second of the rate.
            maxrate = value("-b");
            if (bufsize.empty())
                bufsize = halfRate(maxrate);
        }
        add("-maxrate", maxrate);
        // Encoders honour a maximum rate only with a buffer to measure it in.
        add("-bufsize", !bufsize.empty() ? bufsize : maxrate);

        std::string filters;
        if (o.deinterlace)
            filters = "yadif";
        if (value("-s").empty()) {
            // Most encoders refuse odd frame sizes.
            if (!filters.empty())
                filters += ",";
            filters += "scale=trunc(iw/2)*2:trunc(ih/2)*2";
        }
        add("-vf", filters);
        if (x264)
            add("-pix_fmt", "yuv420p"); // 4:4:4 sources would give unplayable files
    }

    const std::string acodec = mapAudioCodec(value("-acodec"));
    std::string rate = value("-ar");
    std::string channels = value("-ac");
    if (acodec == "libopencore_amrnb") {
        rate = "8000"; // the only rate and layout AMR-NB has
        channels = "1";
    }
    if (flash && rate != "44100" && rate != "22050" && rate != "11025")
        rate = "44100"; // the rates a Flash header can state
    add("-c:a", acodec);
    add("-tag:a", value("-atag"));
    add("-b:a", value("-ab"));
    add("-ar", rate);
    add("-ac", channels);
    if (channels.empty() && (acodec == "mp2" || acodec == "libmp3lame" || acodec == "wmav2")) {
        // These take at most two channels: surround is mixed down, while mono
        // stays mono.
        add("-af", "aformat=channel_layouts=mono|stereo");
    }

    add("-f", format);
    a.push_back(asFile(o.output));
    return a;
}

} // namespace legacy
