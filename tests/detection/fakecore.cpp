// Stands in for Core.dll: records the calls the monitor makes.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int g_starts = 0;
int g_ends = 0;
int g_lastPid = 0;
}

FAKE_EXPORT int StartHook(int pid)
{
    ++g_starts;
    g_lastPid = pid;
    return 1;
}

FAKE_EXPORT int EndHook()
{
    ++g_ends;
    return 1;
}

FAKE_EXPORT void FakeCalls(int *starts, int *ends, int *lastPid)
{
    *starts = g_starts;
    *ends = g_ends;
    *lastPid = g_lastPid;
}

FAKE_EXPORT void FakeReset()
{
    g_starts = g_ends = g_lastPid = 0;
}
