#pragma once
// Process ids as they appear in our own arguments and socket names: plain
// decimal digits, nothing else, and never the kernel's or init's.
#include <cstring>
#include <sys/types.h>

inline bool ParsePid(const char *text, pid_t *pid)
{
    if (!text || !*text || std::strlen(text) > 9)
        return false;
    long v = 0;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        v = v * 10 + (*c - '0');
    }
    if (v <= 1)
        return false;
    *pid = pid_t(v);
    return true;
}
