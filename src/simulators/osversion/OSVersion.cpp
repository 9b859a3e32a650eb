// libOSVersion.so: the version text of this machine, "<distribution name> <version> (Linux <kernel
// release>)", from /etc/os-release (or /usr/lib/os-release) and uname, as a NUL-ended UTF-16 text
// that the library keeps for the life of the process.

#include <fstream>
#include <mutex>
#include <string>
#include <sys/utsname.h>

namespace {

// The value of KEY=... in an os-release file, without its quotes.
std::string OsReleaseValue(const std::string &data, const std::string &key)
{
    // Walks the text line by line; pos moves past each '\n', and a last line without one is still
    // read.
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t end = data.find('\n', pos);
        if (end == std::string::npos)
            end = data.size();
        const std::string line = data.substr(pos, end - pos);
        pos = end + 1;
        // Compares against the key plus '=', so for VERSION a line VERSION_ID=... does not match;
        // the first matching line wins.
        if (line.compare(0, key.size() + 1, key + "=") != 0)
            continue;
        std::string value = line.substr(key.size() + 1);
        // Strips one matching pair of double or single quotes; a value whose first and last
        // characters differ keeps both.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

std::string ReadOsRelease()
{
    // The first file that opens is used; when neither does, the text is empty and every lookup
    // yields an empty value.
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (in)
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return {};
}

std::u16string Utf8ToUtf16(const std::string &text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t code = 0xFFFD;
        std::size_t length = 1;
        // The lead byte fixes the sequence length; a stray continuation byte or other invalid lead
        // consumes one byte and yields U+FFFD.
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
        }
        if (length > 1) {
            // A sequence cut off by the end of the text consumes only its lead byte and becomes
            // U+FFFD.
            if (i + length > text.size()) {
                length = 1;
            } else {
                // Keeps the payload bits of the lead byte (0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes)
                // and appends six bits per following byte: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
                code = c & (0x7F >> length);
                for (std::size_t k = 1; k < length; ++k)
                    code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            }
        }
        i += length;
        // Code points past 0xFFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
        // 0xD83D then 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

std::u16string BuildVersion()
{
    const std::string osRelease = ReadOsRelease();
    std::string name = OsReleaseValue(osRelease, "NAME");
    const std::string version = OsReleaseValue(osRelease, "VERSION");
    // Without NAME the text starts with "Linux"; a missing VERSION drops that part, and a failing
    // uname drops the parenthesis.
    if (name.empty())
        name = "Linux";
    std::string text = name;
    if (!version.empty())
        text += " " + version;
    utsname system{};
    if (uname(&system) == 0)
        text += std::string(" (") + system.sysname + " " + system.release + ")";
    return Utf8ToUtf16(text);
}

} // namespace

extern "C" const char16_t *GetOSVersion()
{
    // call_once builds the text once even with concurrent callers; the static string keeps the
    // returned pointer valid, and every call returns the same pointer.
    static std::once_flag once;
    static std::u16string version;
    std::call_once(once, [] { version = BuildVersion(); });
    return version.c_str();
}
