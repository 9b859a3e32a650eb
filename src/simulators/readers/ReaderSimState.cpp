#include "ReaderSimState.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iconv.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace readersim {

namespace {
std::optional<fs::path> StateRoot()
{
    // An unset or empty variable means no reader is attached and LogCall writes nothing.
    const char *root = std::getenv("QUORLAN_READER_STATE");
    if (!root || !*root)
        return std::nullopt;
    return fs::path(root);
}

std::string Trim(const std::string &text)
{
    // A text of blanks only trims to empty.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}
// "\n", "\r", "\t" and "\\" in a value of a fields file.
std::string Unescape(const std::string &value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end stays as is; an unknown escape keeps the next character, so
        // "\q" becomes "q".
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
    }
    return out;
}
} // namespace

std::optional<fs::path> DeviceFolder(const char *library)
{
    const auto root = StateRoot();
    if (!root)
        return std::nullopt;
    std::error_code error;
    fs::path folder = *root / library;
    // The error_code overload makes a missing or unreadable folder count as no reader instead of
    // throwing.
    if (!fs::is_directory(folder, error))
        return std::nullopt;
    return folder;
}

std::optional<fs::path> AttachedDevice(const char *library)
{
    const auto device = DeviceFolder(library);
    if (device)
        Delay(*device);
    return device;
}

std::optional<long> InjectedResult(const fs::path &device, const char *function, long key)
{
    std::optional<std::string> line;
    // The per-key file, such as results/dc_read_hex.7, wins over the general results/dc_read_hex.
    if (key >= 0)
        line = ReadLine(device / "results" / (std::string(function) + "." + std::to_string(key)));
    if (!line)
        line = ReadLine(device / "results" / function);
    if (!line)
        return std::nullopt;
    char *end = nullptr;
    // Base 0 accepts decimal, 0x hex and leading-0 octal with a sign; text after the number is
    // ignored, and a line without a number means no injected result.
    const long value = std::strtol(line->c_str(), &end, 0);
    if (end == line->c_str())
        return std::nullopt;
    return value;
}

void Delay(const fs::path &device)
{
    if (const auto line = ReadLine(device / "delay-ms")) {
        const long ms = std::strtol(line->c_str(), nullptr, 10);
        // Zero, negative or unparsable values mean no wait.
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

bool WideOut(const fs::path &device)
{
    std::error_code error;
    return fs::exists(device / "wide-out", error);
}

void WidenOut(void *buffer, std::size_t documented)
{
    // Fills bytes documented through 2 * documented - 1 of the buffer.
    std::memset(static_cast<char *>(buffer) + documented, 'Z', documented);
}

void LogCall(const char *library, const std::string &call, long long result)
{
    const auto root = StateRoot();
    if (!root)
        return;
    std::ostringstream line;
    line << library << ' ' << gettid() << ' ' << call << " = " << result << '\n';
    const std::string text = line.str();
    // Opened for each call and written with one O_APPEND write, so each line lands whole at the
    // end; when the log cannot be opened, the call goes unlogged.
    const int fd = ::open((*root / "calls.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

std::string Quoted(const char *text)
{
    if (!text)
        return "null";
    return std::string("\"") + text + "\"";
}

std::optional<std::string> ReadFile(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

bool WriteFileAtomic(const fs::path &file, const std::string &data)
{
    fs::path temporary = file;
    // The temporary name carries the thread id so threads writing the same file use different
    // temporaries; the rename then replaces the target in one step.
    temporary += ".tmp" + std::to_string(gettid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out.flush())
            return false;
    }
    std::error_code error;
    fs::rename(temporary, file, error);
    return !error;
}

std::optional<std::string> ReadLine(const fs::path &file)
{
    const auto data = ReadFile(file);
    if (!data)
        return std::nullopt;
    // Without a line break the whole file counts as the first line.
    return Trim(data->substr(0, data->find('\n')));
}

std::map<std::string, std::string> ReadFields(const fs::path &file)
{
    std::map<std::string, std::string> fields;
    const auto data = ReadFile(file);
    if (!data)
        return fields;
    std::istringstream in(*data);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (Trim(line).empty() || Trim(line)[0] == '#')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // Keys are trimmed but values only unescaped, so their blanks survive; a later duplicate
        // key replaces an earlier one.
        fields[Trim(line.substr(0, equals))] = Unescape(line.substr(equals + 1));
    }
    return fields;
}

std::string ToGbk(const std::string &utf8)
{
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return utf8;
    std::string in = utf8;
    // GB18030 needs at most four bytes per character and each character takes at least one UTF-8
    // byte, so four times the input is enough.
    std::string out(in.size() * 4 + 4, '\0');
    char *inPtr = in.data();
    std::size_t inLeft = in.size();
    char *outPtr = out.data();
    std::size_t outLeft = out.size();
    iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // Keeps only the bytes iconv produced; the rest of the buffer is dropped.
    out.resize(out.size() - outLeft);
    return out;
}

void PutField(char *buffer, std::size_t offset, std::size_t width, const std::string &text)
{
    const std::size_t n = std::min(width, text.size());
    std::memcpy(buffer + offset, text.data(), n);
    if (n < width)
        buffer[offset + n] = '\0';
}

std::optional<std::map<std::string, std::string>> CardOnReader(const fs::path &device)
{
    const fs::path card = device / "card.txt";
    // An empty card.txt is a card with no fields, unlike a missing file, which means no card.
    if (!fs::exists(card))
        return std::nullopt;
    return ReadFields(card);
}

std::optional<fs::path> PutInCurrentFolder(const char *name, const std::string &data)
{
    std::error_code error;
    const fs::path target = fs::current_path(error) / name;
    // A failing current_path or a failing write both yield nothing.
    if (error || !WriteFileAtomic(target, data))
        return std::nullopt;
    return target;
}

} // namespace readersim
