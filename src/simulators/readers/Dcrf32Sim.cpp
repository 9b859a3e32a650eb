// Stand-in for the RF card-reader library: a Mifare Classic 1K card kept as an image in the state
// folder (dcrf32/card.hex, 64 lines of 32 hexadecimal digits, block 0 first). The card's serial number
// is the first four bytes of block 0 (least significant first); the key A of each sector is the first
// six bytes of its trailer block (3, 7, ..., 63), which reads back as zeros. Block 0 and the trailers
// are not written.

#include "ReaderSimState.h"
#include "dcrf32.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <sstream>
#include <vector>

using namespace readersim;

namespace {

// Sixteen sectors of four blocks; the last block of each sector is its trailer.
constexpr int Blocks = 64;

// Session state of one handle, kept in g_handles from dc_init until dc_exit; dc_reset clears all
// of it and dc_card clears the selection and authentication.
struct Handle
{
    // Set only by a dc_card that found a well-formed image; cleared at the start of every dc_card
    // and by a failed authentication.
    bool selected = false;
    int authenticated = -1; // the sector the last authentication opened
    std::string keys[16];   // loaded key A per sector, upper case
};

// Guards g_handles and g_nextHandle; every exported function holds it for its whole run, including
// a slow reader's delay, so calls run one at a time.
std::mutex g_mutex;
std::map<int32_t, Handle> g_handles;
// Handles count up from this value and are not handed out again after dc_exit.
int32_t g_nextHandle = 17;

std::string Upper(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool IsHex(const std::string &text, std::size_t length)
{
    if (text.size() != length)
        return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The card in the field, when there is one with a well-formed image.
std::optional<std::vector<std::string>> ReadCard(const fs::path &device)
{
    // A missing card.hex means no card in the field.
    const auto data = ReadFile(device / "card.hex");
    if (!data)
        return std::nullopt;
    std::vector<std::string> blocks;
    std::istringstream in(*data);
    std::string line;
    // All whitespace inside a line is dropped, so digits may be grouped; blank lines are skipped,
    // but any other line that is not exactly 32 hex digits, or a count other than 64 blocks, makes
    // the whole image count as no card.
    while (std::getline(in, line)) {
        std::string digits;
        for (char c : line)
            if (!std::isspace(static_cast<unsigned char>(c)))
                digits += c;
        if (digits.empty())
            continue;
        if (!IsHex(digits, 32))
            return std::nullopt;
        // Stored in upper case so comparisons with loaded keys, also upper-cased, ignore case.
        blocks.push_back(Upper(digits));
    }
    if (blocks.size() != Blocks)
        return std::nullopt;
    return blocks;
}

bool WriteCard(const fs::path &device, const std::vector<std::string> &blocks)
{
    std::string data;
    for (const auto &block : blocks)
        data += block + "\n";
    // The whole image is rewritten, one block per line, so a reader of card.hex sees the old or
    // the new image.
    return WriteFileAtomic(device / "card.hex", data);
}

uint32_t SerialOf(const std::vector<std::string> &blocks)
{
    uint32_t serial = 0;
    // Reads the first four bytes of block 0 from last to first, so the first byte ends lowest: a
    // block starting 1A2B3C4D gives 0x4D3C2B1A.
    for (int i = 3; i >= 0; --i)
        serial = (serial << 8) | static_cast<uint32_t>(std::stoul(
                                     blocks[0].substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16));
    return serial;
}

// Logs the call with its result and passes the result through; callers name the type where a
// literal would otherwise deduce int.
template <typename Result> Result Logged(const std::string &call, Result result)
{
    LogCall("dcrf32", call, result);
    return result;
}

// Joins the numbers as "a, b, c" for the logged call text.
std::string Args(std::initializer_list<long long> values)
{
    std::string text;
    for (long long value : values) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(value);
    }
    return text;
}

// The device folder when the handle is open; waits for a slow reader first.
std::optional<fs::path> OpenDevice(int32_t icdev, Handle **handle)
{
    // AttachedDevice sleeps for delay-ms first, so every call on a handle pays the reader's delay;
    // without the device folder even a valid handle fails.
    const auto device = AttachedDevice("dcrf32");
    if (!device)
        return std::nullopt;
    // An unknown or already closed handle fails; *handle is set only on success.
    const auto it = g_handles.find(icdev);
    if (it == g_handles.end())
        return std::nullopt;
    *handle = &it->second;
    return device;
}

bool BlockOpen(const Handle &handle, uint8_t block)
{
    // A block's sector is block / 4: block 9 is open only on a selected card after authenticating
    // sector 2.
    return handle.selected && block < Blocks && handle.authenticated == block / 4;
}

} // namespace

extern "C" {

int32_t dc_init(int16_t port, int32_t baud)
{
    std::lock_guard lock(g_mutex);
    const std::string call = "dc_init(" + Args({port, baud}) + ")";
    // Without a reader folder the result is -1; an injected dc_init result is returned in place of
    // a handle, and no handle is created.
    const auto device = AttachedDevice("dcrf32");
    if (!device)
        return Logged<int32_t>(call, -1);
    if (const auto injected = InjectedResult(*device, "dc_init"))
        return Logged(call, static_cast<int32_t>(*injected));
    const int32_t icdev = g_nextHandle++;
    g_handles[icdev] = Handle();
    return Logged(call, icdev);
}

int16_t dc_exit(int32_t icdev)
{
    std::lock_guard lock(g_mutex);
    const std::string call = "dc_exit(" + Args({icdev}) + ")";
    Handle *handle = nullptr;
    if (!OpenDevice(icdev, &handle))
        return Logged<int16_t>(call, 1);
    g_handles.erase(icdev);
    return Logged<int16_t>(call, 0);
}

int16_t dc_reset(int32_t icdev, uint16_t msec)
{
    std::lock_guard lock(g_mutex);
    const std::string call = "dc_reset(" + Args({icdev, msec}) + ")";
    Handle *handle = nullptr;
    if (!OpenDevice(icdev, &handle))
        return Logged<int16_t>(call, 1);
    *handle = Handle();
    return Logged<int16_t>(call, 0);
}

int16_t dc_card(int32_t icdev, uint8_t mode, uint32_t *serial)
{
    std::lock_guard lock(g_mutex);
    const std::string call = "dc_card(" + Args({icdev, mode}) + ")";
    Handle *handle = nullptr;
    const auto device = OpenDevice(icdev, &handle);
    if (!device || !serial)
        return Logged<int16_t>(call, 1);
    // Selection and authentication are dropped before looking, so a failed or injected dc_card
    // leaves no card selected.
    handle->selected = false;
    handle->authenticated = -1;
    if (const auto injected = InjectedResult(*device, "dc_card"))
        return Logged(call, static_cast<int16_t>(*injected));
    const auto card = ReadCard(*device);
    if (!card)
        return Logged<int16_t>(call, 1);
    handle->selected = true;
    const uint32_t number = SerialOf(*card);
    // With wide-out, eight bytes go through the four-byte pointer: the serial in the low 32 bits
    // and a non-zero high half.
    if (WideOut(*device)) {
        // An unsigned long of 64 bits, its high half not zero.
        const uint64_t wide = number | (uint64_t(0xA5A5A5A5) << 32);
        std::memcpy(serial, &wide, sizeof wide);
    } else {
        *serial = number;
    }
    return Logged<int16_t>(call + " serial " + std::to_string(number), 0);
}

int16_t dc_load_key_hex(int32_t icdev, uint8_t mode, uint8_t sector, const char *key)
{
    std::lock_guard lock(g_mutex);
    // The key itself stays out of the log.
    const std::string call = "dc_load_key_hex(" + Args({icdev, mode, sector}) + ", <key>)";
    Handle *handle = nullptr;
    const auto device = OpenDevice(icdev, &handle);
    // Only the key's form is checked here, exactly 12 hex digits; whether it fits the card shows
    // at dc_authentication.
    if (!device || !key || sector >= 16 || !IsHex(key, 12))
        return Logged<int16_t>(call, 1);
    if (const auto injected = InjectedResult(*device, "dc_load_key_hex", sector))
        return Logged(call, static_cast<int16_t>(*injected));
    handle->keys[sector] = Upper(key);
    return Logged<int16_t>(call, 0);
}

int16_t dc_authentication(int32_t icdev, uint8_t mode, uint8_t sector)
{
    std::lock_guard lock(g_mutex);
    const std::string call = "dc_authentication(" + Args({icdev, mode, sector}) + ")";
    Handle *handle = nullptr;
    const auto device = OpenDevice(icdev, &handle);
    if (!device || sector >= 16)
        return Logged<int16_t>(call, 1);
    // Authentication is dropped first, so even an injected code leaves no sector open.
    handle->authenticated = -1;
    if (const auto injected = InjectedResult(*device, "dc_authentication", sector))
        return Logged(call, static_cast<int16_t>(*injected));
    const auto card = ReadCard(*device);
    // Fails without a card, without selection, without a key loaded for the sector, or when the
    // key differs from the first 12 digits of the sector's trailer (block sector * 4 + 3, so block
    // 11 for sector 2).
    if (!card || !handle->selected || handle->keys[sector].empty() ||
        (*card)[sector * 4u + 3].substr(0, 12) != handle->keys[sector]) {
        handle->selected = false; // a failed authentication halts the card
        return Logged<int16_t>(call, 1);
    }
    handle->authenticated = sector;
    return Logged<int16_t>(call, 0);
}

int16_t dc_read_hex(int32_t icdev, uint8_t block, char *hex)
{
    std::lock_guard lock(g_mutex);
    const std::string call = "dc_read_hex(" + Args({icdev, block}) + ")";
    Handle *handle = nullptr;
    const auto device = OpenDevice(icdev, &handle);
    if (!device || !hex)
        return Logged<int16_t>(call, 1);
    // Injected codes come before the card and access checks, so they apply even with no card
    // selected.
    if (const auto injected = InjectedResult(*device, "dc_read_hex", block))
        return Logged(call, static_cast<int16_t>(*injected));
    const auto card = ReadCard(*device);
    if (!card || !BlockOpen(*handle, block))
        return Logged<int16_t>(call, 1);
    std::string digits = (*card)[block];
    // Only the key A digits of a trailer are blanked; the rest of the trailer reads as stored.
    if (block % 4 == 3)
        digits.replace(0, 12, 12, '0'); // as on a real card, key A never reads back
    std::memcpy(hex, digits.c_str(), DCRF32_BLOCK_HEX_SIZE);
    // WidenOut then writes DCRF32_BLOCK_HEX_SIZE more bytes of filler after the copied digits.
    if (WideOut(*device))
        WidenOut(hex, DCRF32_BLOCK_HEX_SIZE);
    return Logged<int16_t>(call + " " + digits, 0);
}

int16_t dc_write_hex(int32_t icdev, uint8_t block, const char *hex)
{
    std::lock_guard lock(g_mutex);
    const std::string call = "dc_write_hex(" + Args({icdev, block}) + ", " + Quoted(hex) + ")";
    Handle *handle = nullptr;
    const auto device = OpenDevice(icdev, &handle);
    if (!device || !hex)
        return Logged<int16_t>(call, 1);
    if (const auto injected = InjectedResult(*device, "dc_write_hex", block))
        return Logged(call, static_cast<int16_t>(*injected));
    auto card = ReadCard(*device);
    // Block 0 and trailers are refused even when authenticated, and the data must be exactly 32
    // hex digits.
    if (!card || !BlockOpen(*handle, block) || block == 0 || block % 4 == 3 || !IsHex(hex, 32))
        return Logged<int16_t>(call, 1);
    (*card)[block] = Upper(hex);
    // A failed write leaves card.hex as it was and reports 1.
    if (!WriteCard(*device, *card))
        return Logged<int16_t>(call, 1);
    return Logged<int16_t>(call, 0);
}

int16_t dc_beep(int32_t icdev, uint16_t msec)
{
    std::lock_guard lock(g_mutex);
    const std::string call = "dc_beep(" + Args({icdev, msec}) + ")";
    Handle *handle = nullptr;
    const auto device = OpenDevice(icdev, &handle);
    if (!device)
        return Logged<int16_t>(call, 1);
    if (const auto injected = InjectedResult(*device, "dc_beep"))
        return Logged(call, static_cast<int16_t>(*injected));
    // Apart from the handle check, injection and logging, a beep does nothing.
    return Logged<int16_t>(call, 0);
}

} // extern "C"
