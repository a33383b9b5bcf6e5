#pragma once
// The per-user folder that holds the message channel, the "monitor on"
// markers and the instance lock. Header-only and free of Qt, because the
// program, the capture helper and the native host must all arrive at the
// very same folder.
//
// $XDG_RUNTIME_DIR when it is usable; otherwise $XDG_CACHE_HOME (or
// ~/.cache) + /strimble-runtime. Never a fixed name in a shared folder such
// as /tmp: another user could make it first and so take the channel or the
// lock from us. The user's home is not writable by others, so nobody can
// get there first; the folder is still checked, without following a link,
// to be ours and closed to everybody else.
#include <cstdlib>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace strimble {

// The longest name put into the folder that must still fit a socket
// address: the channel's prefix and any pid.
inline constexpr std::size_t kLongestSocketName = sizeof("PSnifferVC_SnifferVC_frmMessage.") - 1 + 10;

namespace runtimedir {

inline std::string Trimmed(std::string dir)
{
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

inline bool SocketsFit(const std::string &dir)
{
    return dir.size() + 1 + kLongestSocketName < sizeof(sockaddr_un::sun_path);
}

// Ours, a real folder and writable by nobody else.
inline bool Closed(const std::string &dir, mode_t others)
{
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
           && (st.st_mode & others) == 0;
}

inline std::string Home()
{
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return Trimmed(home);
    passwd pw{};
    passwd *found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof(buf), &found) == 0 && found && found->pw_dir
        && found->pw_dir[0] == '/')
        return Trimmed(found->pw_dir);
    return {};
}

} // namespace runtimedir

// The folder, or empty when none is safe. Only the program creates it
// (create = true); the helper and the host just look, since without the
// folder no program of ours can be running.
inline std::string PrivateRuntimeDir(bool create = false)
{
    using namespace runtimedir;
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/') {
        const std::string dir = Trimmed(xdg);
        if (Closed(dir, 022) && SocketsFit(dir))
            return dir;
    }

    std::string base;
    const char *cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        base = Trimmed(cache);
    else if (const std::string home = Home(); !home.empty())
        base = home + "/.cache";
    else
        return {};
    const std::string dir = base + "/strimble-runtime";
    if (!SocketsFit(dir))
        return {};
    if (create)
        ::mkdir(base.c_str(), 0700);
    // Whoever may write to the cache folder could swap ours for theirs after
    // our check, so that one must be closed too (a link to it is fine). A
    // group-writable one is accepted only for our own primary group, as a
    // umask of 002 leaves it.
    struct stat parent {};
    if (::stat(base.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)
        || (parent.st_uid != ::getuid() && parent.st_uid != 0) || (parent.st_mode & 002) != 0
        || ((parent.st_mode & 020) != 0 && parent.st_gid != ::getgid()))
        return {};
    if (create)
        ::mkdir(dir.c_str(), 0700);
    // Once open to others, things of theirs may lie inside: not ours to trust.
    return Closed(dir, 077) ? dir : std::string();
}

} // namespace strimble
