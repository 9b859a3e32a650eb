#pragma once

class DataRoot;
class Parcel;

// The remote-files plug-in "remotefiles": functions 3 (listing), 14 (attributes), 15 (set the
// modification time), 19 (file exists), 20 (folder exists), 24 (create a folder) and 25 (MD5 digest),
// on paths below the data root. The answer holds "RemoteResult" and the function's keys, or "Error".
class RemoteFilesPlugin
{
public:
    explicit RemoteFilesPlugin(const DataRoot &root) : m_root(root) {}

    Parcel call(const Parcel &request) const;

private:
    const DataRoot &m_root;
};
