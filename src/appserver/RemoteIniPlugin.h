#pragma once

class DataRoot;
class Parcel;

// The remote-ini plug-in "RemoteIniFile": functions 1 (create the file), 8 (read an integer), 11 (write
// an integer) and our 101 (add to an integer in one step), on ini files below the data root. Requests
// are handled one at a time on the server's thread, so a read-modify-write cannot interleave with
// another client's. The answer holds "ProcessResult" and the function's keys, or "Error".
class RemoteIniPlugin
{
public:
    explicit RemoteIniPlugin(const DataRoot &root) : m_root(root) {}

    Parcel call(const Parcel &request) const;

private:
    const DataRoot &m_root;
};
