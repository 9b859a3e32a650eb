// Stand-in for the SR photo decoder: turns a ".wlt" file of the SR stand-in into a BMP file of the same
// name with ".bmp" in the same folder. It needs no reader; a result to inject may stand in
// "wltrs/results/GetBmp" of the state folder.

#include "ReaderSimState.h"
#include "SimPhoto.h"
#include "WltRS.h"

#include <mutex>

using namespace readersim;

namespace {
std::mutex g_mutex;

int Logged(const std::string &call, int result)
{
    LogCall("wltrs", call, result);
    return result;
}
} // namespace

extern "C" int GetBmp(const char *wltPath, int mode)
{
    std::lock_guard lock(g_mutex);
    const std::string call = "GetBmp(" + Quoted(wltPath) + ", " + std::to_string(mode) + ")";
    if (const auto device = DeviceFolder("wltrs"))
        if (const auto injected = InjectedResult(*device, "GetBmp"))
            return Logged(call, static_cast<int>(*injected));
    if (!wltPath || mode != 2)
        return Logged(call, -2);
    const auto data = ReadFile(wltPath);
    if (!data)
        return Logged(call, -1);
    if (data->compare(0, SimWltTagSize, SimWltTag) != 0)
        return Logged(call, 0);
    fs::path target(wltPath);
    target.replace_extension(".bmp");
    if (!WriteFileAtomic(target, data->substr(SimWltTagSize)))
        return Logged(call, -1);
    return Logged(call, 1);
}
