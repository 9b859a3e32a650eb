// Stand-in for the SynIDCardAPI ID-card reader library. The reader is attached when the state folder
// holds "synidcard/"; "port" there gives the port Syn_FindReader reports (default 1001), "samid" the
// identity of the security module, "card.txt" the card on the reader (key=value lines in UTF-8: name,
// sex, nation, born, address, idno, grantdept, lifebegin, lifeend) and "photo.bmp" its photo, which a
// read writes as photo.bmp into the current folder and names in the record.

#include "ReaderSimState.h"
#include "SynIDCardAPI.h"

#include <cstring>
#include <mutex>
#include <set>
#include <unistd.h>

using namespace readersim;

namespace {

constexpr std::size_t RecordSize = SYN_CARD_RECORD_SIZE;
constexpr std::size_t SamIdSize = SYN_SAM_ID_SIZE;
constexpr int DefaultPort = 1001;
constexpr const char *DefaultSamId = "05.01-20240101-0000000001-4011223344";

std::mutex g_mutex;
std::set<int> g_openPorts;

int Logged(const std::string &call, int result)
{
    LogCall("synidcard", call, result);
    return result;
}

// Reads the first line of "port" with atoi; a line that does not start with digits gives 0, the
// same value Syn_FindReader returns when no reader is attached.
int PortOf(const fs::path &device)
{
    if (const auto line = ReadLine(device / "port"))
        return std::atoi(line->c_str());
    return DefaultPort;
}

// A format setting: accepted unless a result is injected.
int SetFormat(const char *function, const std::string &call)
{
    // Each setter below goes through here, so this takes the lock for them.
    std::lock_guard lock(g_mutex);
    const auto device = AttachedDevice("synidcard");
    // With no reader attached, every setter returns 1.
    if (!device)
        return Logged(call, 1);
    if (const auto injected = InjectedResult(*device, function))
        return Logged(call, static_cast<int>(*injected));
    return Logged(call, 0);
}

} // namespace

extern "C" {

// Returns the port to open, or 0 when no reader is attached. An injected result is returned in
// place of the port.
int Syn_FindReader()
{
    std::lock_guard lock(g_mutex);
    const auto device = AttachedDevice("synidcard");
    if (!device)
        return Logged("Syn_FindReader()", 0);
    if (const auto injected = InjectedResult(*device, "Syn_FindReader"))
        return Logged("Syn_FindReader()", static_cast<int>(*injected));
    return Logged("Syn_FindReader()", PortOf(*device));
}

int Syn_OpenPort(int port)
{
    std::lock_guard lock(g_mutex);
    const std::string call = "Syn_OpenPort(" + std::to_string(port) + ")";
    const auto device = AttachedDevice("synidcard");
    // Only the port that PortOf gives can be opened. The injected result is checked after this
    // test, so an injected value, even 0, returns before the port is added to g_openPorts.
    if (!device || port != PortOf(*device))
        return Logged(call, 1);
    if (const auto injected = InjectedResult(*device, "Syn_OpenPort"))
        return Logged(call, static_cast<int>(*injected));
    // Opening the same port twice keeps one entry in the set, so a single Syn_ClosePort closes it.
    g_openPorts.insert(port);
    return Logged(call, 0);
}

int Syn_ClosePort(int port)
{
    std::lock_guard lock(g_mutex);
    const std::string call = "Syn_ClosePort(" + std::to_string(port) + ")";
    // Needs no attached reader. erase returns 1 or 0, so closing a port that is not open returns
    // 1.
    return Logged(call, g_openPorts.erase(port) ? 0 : 1);
}

// The value passed to these setters is only written to the log. It does not change what
// Syn_ReadMsg produces.
int Syn_SetSexType(int type)
{
    return SetFormat("Syn_SetSexType", "Syn_SetSexType(" + std::to_string(type) + ")");
}
int Syn_SetNationType(int type)
{
    return SetFormat("Syn_SetNationType", "Syn_SetNationType(" + std::to_string(type) + ")");
}
int Syn_SetBornType(int type)
{
    return SetFormat("Syn_SetBornType", "Syn_SetBornType(" + std::to_string(type) + ")");
}
int Syn_SetUserLifeBType(int type)
{
    return SetFormat("Syn_SetUserLifeBType", "Syn_SetUserLifeBType(" + std::to_string(type) + ")");
}
int Syn_SetUserLifeEType(int type, int option)
{
    return SetFormat("Syn_SetUserLifeEType",
                     "Syn_SetUserLifeEType(" + std::to_string(type) + ", " + std::to_string(option) + ")");
}
int Syn_SetPhotoPath(int option, const char *path)
{
    return SetFormat("Syn_SetPhotoPath",
                     "Syn_SetPhotoPath(" + std::to_string(option) + ", " + Quoted(path) + ")");
}
int Syn_SetPhotoType(int type)
{
    return SetFormat("Syn_SetPhotoType", "Syn_SetPhotoType(" + std::to_string(type) + ")");
}
int Syn_SetPhotoName(int type)
{
    return SetFormat("Syn_SetPhotoName", "Syn_SetPhotoName(" + std::to_string(type) + ")");
}

// The checks run in this order: an attached reader and an open port (otherwise 1), then any
// injected result, then 128 when "card.txt" is missing, else 159.
int Syn_StartFindIDCard(int port, unsigned char *manageId, int ifOpen)
{
    std::lock_guard lock(g_mutex);
    const std::string call =
        "Syn_StartFindIDCard(" + std::to_string(port) + ", " + std::to_string(ifOpen) + ")";
    const auto device = AttachedDevice("synidcard");
    if (!device || !g_openPorts.count(port))
        return Logged(call, 1);
    if (const auto injected = InjectedResult(*device, "Syn_StartFindIDCard"))
        return Logged(call, static_cast<int>(*injected));
    if (!fs::exists(*device / "card.txt"))
        return Logged(call, 128);
    if (manageId) {
        std::memset(manageId, 0, SYN_MANAGE_ID_SIZE);
        if (WideOut(*device))
            WidenOut(manageId, SYN_MANAGE_ID_SIZE);
    }
    return Logged(call, 159);
}

// Works like Syn_StartFindIDCard, but returns 129 when no card is present and 144 when a card is
// found. It does not need a prior find.
int Syn_SelectIDCard(int port, unsigned char *serial, int ifOpen)
{
    std::lock_guard lock(g_mutex);
    const std::string call = "Syn_SelectIDCard(" + std::to_string(port) + ", " + std::to_string(ifOpen) + ")";
    const auto device = AttachedDevice("synidcard");
    if (!device || !g_openPorts.count(port))
        return Logged(call, 1);
    if (const auto injected = InjectedResult(*device, "Syn_SelectIDCard"))
        return Logged(call, static_cast<int>(*injected));
    if (!fs::exists(*device / "card.txt"))
        return Logged(call, 129);
    if (serial) {
        std::memset(serial, 0, SYN_CARD_SERIAL_SIZE);
        if (WideOut(*device))
            WidenOut(serial, SYN_CARD_SERIAL_SIZE);
    }
    return Logged(call, 144);
}

// Needs an open port, but not an earlier find or select. It returns 65 when CardOnReader gives no
// card and 9 when the photo cannot be written.
int Syn_ReadMsg(int port, int ifOpen, void *record)
{
    std::lock_guard lock(g_mutex);
    const std::string call = "Syn_ReadMsg(" + std::to_string(port) + ", " + std::to_string(ifOpen) + ")";
    const auto device = AttachedDevice("synidcard");
    if (!device || !g_openPorts.count(port) || !record)
        return Logged(call, 1);
    if (const auto injected = InjectedResult(*device, "Syn_ReadMsg"))
        return Logged(call, static_cast<int>(*injected));
    auto card = CardOnReader(*device);
    if (!card)
        return Logged(call, 65);
    auto &fields = *card;
    char *bytes = static_cast<char *>(record);
    // The record is zeroed so that no bytes from an earlier read stay in it. WidenOut runs on this
    // blank record before any field is written.
    std::memset(bytes, 0, RecordSize);
    if (WideOut(*device))
        WidenOut(bytes, RecordSize);
    // Each field starts where the one before it ends: 0+32=32, 32+6=38, and so on up to
    // 236+18=254. Bytes 254 to 291 stay blank, and the photo path sits at 292.
    PutField(bytes, 0, 32, ToGbk(fields["name"]));
    PutField(bytes, 32, 6, ToGbk(fields["sex"]));
    PutField(bytes, 38, 20, ToGbk(fields["nation"]));
    PutField(bytes, 58, 18, ToGbk(fields["born"]));
    PutField(bytes, 76, 72, ToGbk(fields["address"]));
    PutField(bytes, 148, 38, ToGbk(fields["idno"]));
    PutField(bytes, 186, 32, ToGbk(fields["grantdept"]));
    PutField(bytes, 218, 18, ToGbk(fields["lifebegin"]));
    PutField(bytes, 236, 18, ToGbk(fields["lifeend"]));
    if (const auto photo = ReadFile(*device / "photo.bmp")) {
        // The photo path is written as the path string itself, without ToGbk. A card without
        // "photo.bmp" leaves the path field blank.
        const auto target = PutInCurrentFolder("photo.bmp", *photo);
        if (!target)
            return Logged(call, 9);
        PutField(bytes, 292, 254, target->string());
    }
    return Logged(call, 0);
}

// The port is checked against PortOf rather than g_openPorts, so this call works without a prior
// Syn_OpenPort.
int Syn_GetSAMIDToStr(int port, char *samId, int ifOpen)
{
    std::lock_guard lock(g_mutex);
    const std::string call =
        "Syn_GetSAMIDToStr(" + std::to_string(port) + ", " + std::to_string(ifOpen) + ")";
    const auto device = AttachedDevice("synidcard");
    if (!device || port != PortOf(*device) || !samId)
        return Logged(call, 1);
    if (const auto injected = InjectedResult(*device, "Syn_GetSAMIDToStr"))
        return Logged(call, static_cast<int>(*injected));
    const std::string id = ReadLine(*device / "samid").value_or(DefaultSamId);
    // At most SamIdSize-1 bytes of the id are copied, and the last byte is always set to the
    // terminating zero.
    PutField(samId, 0, SamIdSize - 1, id);
    samId[SamIdSize - 1] = '\0';
    if (WideOut(*device))
        WidenOut(samId, SamIdSize);
    return Logged(call, 0);
}

} // extern "C"
