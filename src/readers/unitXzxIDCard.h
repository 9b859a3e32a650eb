#pragma once
// Reader kind 0 of the ID-card facade: libSynIDCardAPI.so of the program folder, loaded when an
// adapter is created and released with it (one adapter per operation). The adapter finds the reader,
// opens its port, sets the return formats, reads the card into a fixed record and hands out each field
// as trimmed text; it also reads the security module's identity, from which the device id comes.

#include "Exception.h"
#include "LazyLibrary.h"
#include "OutParameter.h"

#include <QByteArray>
#include <QString>

#include <memory>

class EIDCardReadError : public Exception
{
public:
    using Exception::Exception;
};

class TIDCardRead
{
public:
    static constexpr int RecordSize = 547;

    // Loads libraryPath and its entry points; raises EIDCardReadError on failure.
    explicit TIDCardRead(const QString &libraryPath);
    ~TIDCardRead();
    TIDCardRead(const TIDCardRead &) = delete;
    TIDCardRead &operator=(const TIDCardRead &) = delete;

    // Reads a card into the record; on false msg tells why.
    bool Read(QString &msg);

    QString GetName() const;
    QString GetSex() const;
    QString GetNation() const;
    QString GetBorn() const;
    QString GetAddress() const;
    QString GetIDCardNo() const;
    QString GetGrantDept() const;
    QString GetUserLifeBegin() const;
    QString GetUserLifeEnd() const;
    QString GetUserLife() const; // begin, "-", end
    QString GetPhotoFileName() const;

    QString GetSAMID();
    QString GetDeviceID(); // the last 9 characters of the SAM identity

    static QString ErrorText(int code);

private:
    struct Api;
    QString Field(int offset, int width) const;

    LazyLibrary m_library;
    std::unique_ptr<Api> m_api;
    std::unique_ptr<TOutParameter<RecordSize>> m_record = std::make_unique<TOutParameter<RecordSize>>();
};
