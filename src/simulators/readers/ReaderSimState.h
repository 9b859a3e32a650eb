#pragma once
// What the reader-library stand-ins share: the state folder named by QUORLAN_READER_STATE (one
// subfolder per library; a missing variable or subfolder means no reader attached), injected result
// codes, the call log and small file helpers. Plain C++ with no Qt, as a vendor library would be.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace readersim {

namespace fs = std::filesystem;

// The folder of one library below the state folder, when the variable is set and the folder exists.
std::optional<fs::path> DeviceFolder(const char *library);

// The device folder of a library with a reader attached, after the wait its "delay-ms" asks for.
std::optional<fs::path> AttachedDevice(const char *library);

// The value of results/<function>.<key> (when key >= 0) or else results/<function> in the device
// folder: a code the function returns instead of doing its work.
std::optional<long> InjectedResult(const fs::path &device, const char *function, long key = -1);

// Sleeps for the milliseconds in the device folder's "delay-ms" (slow hardware), when present.
void Delay(const fs::path &device);

// True when the device folder holds "wide-out": out-parameters are then written past their documented
// width, as a vendor's build may do (numbers as 64 bits, buffers to twice their size; see WidenOut).
bool WideOut(const fs::path &device);
// Fills the bytes of a buffer from its documented size up to twice that size with non-zero filler.
void WidenOut(void *buffer, std::size_t documented);

// Appends "<library> <thread id> <call> = <result>" to calls.log in the state folder, in one write.
void LogCall(const char *library, const std::string &call, long long result);

// A C string argument as it goes into the log: quoted, or null.
std::string Quoted(const char *text);

std::optional<std::string> ReadFile(const fs::path &file);
// Writes through a temporary file and a rename, so a reader of the file never sees half of it.
bool WriteFileAtomic(const fs::path &file, const std::string &data);
// The first line of a file without surrounding blanks, or nothing when the file is missing.
std::optional<std::string> ReadLine(const fs::path &file);

// "key=value" lines (UTF-8); blank lines and lines starting with "#" are skipped; in a value "\n", "\r",
// "\t" and "\\" stand for a line break, a carriage return, a tab and a backslash.
std::map<std::string, std::string> ReadFields(const fs::path &file);

// The card on the reader: the fields of "card.txt" in the device folder (see ReadFields), or nothing
// when no card lies there.
std::optional<std::map<std::string, std::string>> CardOnReader(const fs::path &device);

// Writes data as the file `name` into the current folder, where a reader library leaves what it read
// for its caller; the file's path, or nothing when that fails.
std::optional<fs::path> PutInCurrentFolder(const char *name, const std::string &data);

// UTF-8 text as GBK bytes (GB18030), as the readers hand out their texts.
std::string ToGbk(const std::string &utf8);

// Copies text into a fixed-width field: NUL-ended when shorter than the field, cut to the width
// without NUL otherwise.
void PutField(char *buffer, std::size_t offset, std::size_t width, const std::string &text);

} // namespace readersim
