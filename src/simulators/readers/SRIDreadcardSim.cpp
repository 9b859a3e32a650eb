// Stand-in for the SR ID-card reader library. The reader is attached when the state folder holds
// "sridreadcard/"; "deviceid" there gives the device id, "card.txt" the card on the reader (key=value
// lines in UTF-8: name, sex, nation, born, address, idno, grantdept, userlife) and "photo.bmp" its
// photo, which a read leaves as "zp.wlt" in the current folder for the decoder.

#include "ReaderSimState.h"
#include "SRIDreadcard.h"
#include "SimPhoto.h"

#include <cstring>
#include <mutex>

using namespace readersim;

namespace {

constexpr std::size_t CardBufferSize = SR_CARD_BUFFER_SIZE;
constexpr std::size_t DeviceIdSize = SR_DEVICE_ID_SIZE;
constexpr const char *DefaultDeviceId = "SR20240101000001";

std::mutex g_mutex;

int Logged(const std::string &call, int result)
{
    LogCall("sridreadcard", call, result);
    return result;
}

} // namespace

extern "C" {

int getDeviceInfo(char *deviceId)
{
    std::lock_guard lock(g_mutex);
    const std::string call = "getDeviceInfo()";
    const auto device = AttachedDevice("sridreadcard");
    if (!device || !deviceId)
        return Logged(call, -1);
    if (const auto injected = InjectedResult(*device, "getDeviceInfo"))
        return Logged(call, static_cast<int>(*injected));
    const std::string id = ReadLine(*device / "deviceid").value_or(DefaultDeviceId);
    PutField(deviceId, 0, DeviceIdSize - 1, id);
    deviceId[DeviceIdSize - 1] = '\0';
    if (WideOut(*device))
        WidenOut(deviceId, DeviceIdSize);
    return Logged(call, 0);
}

int readCard(char *cardBuffer, int mode)
{
    std::lock_guard lock(g_mutex);
    const std::string call = "readCard(" + std::to_string(mode) + ")";
    const auto device = AttachedDevice("sridreadcard");
    if (!device || !cardBuffer)
        return Logged(call, -1);
    if (const auto injected = InjectedResult(*device, "readCard"))
        return Logged(call, static_cast<int>(*injected));
    auto card = CardOnReader(*device);
    if (!card)
        return Logged(call, -4);
    auto &fields = *card;
    PutField(cardBuffer, 0, 1024, ToGbk(fields["address"]));
    PutField(cardBuffer, 1024, 256, ToGbk(fields["grantdept"]));
    PutField(cardBuffer, 2304, 30, ToGbk(fields["born"]));
    PutField(cardBuffer, 2334, 20, ToGbk(fields["idno"]));
    PutField(cardBuffer, 2354, 50, ToGbk(fields["nation"]));
    PutField(cardBuffer, 2404, 100, ToGbk(fields["name"]));
    PutField(cardBuffer, 2504, 50, ToGbk(fields["userlife"]));
    PutField(cardBuffer, 2554, 10, ToGbk(fields["sex"]));
    static_assert(2564 + 1074 == CardBufferSize);
    if (WideOut(*device))
        WidenOut(cardBuffer, CardBufferSize);
    if (const auto photo = ReadFile(*device / "photo.bmp"))
        if (!PutInCurrentFolder("zp.wlt", std::string(SimWltTag, SimWltTagSize) + *photo))
            return Logged(call, -6);
    return Logged(call, 0);
}

int setTheServer(const char *address, int port, const char *secondHost, int secondPort)
{
    std::lock_guard lock(g_mutex);
    const std::string call = "setTheServer(" + Quoted(address) + ", " + std::to_string(port) + ", " +
                             Quoted(secondHost) + ", " + std::to_string(secondPort) + ")";
    if (const auto device = AttachedDevice("sridreadcard"))
        if (const auto injected = InjectedResult(*device, "setTheServer"))
            return Logged(call, static_cast<int>(*injected));
    return Logged(call, 0);
}

} // extern "C"
