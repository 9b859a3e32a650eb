#pragma once

// What Tessavo adds to the SR reader wrappers (unitSrIdCard): the server setting from Tessavo.ini, the
// card read into the host's terms with its photo, and the device id as text.

#include <QString>

struct StoredCard;

// The reader's server when Tessavo.ini names none, and the second server host; both on port 6000.
inline constexpr char TessavoDefaultServer[] = "127.0.0.1";
inline constexpr char TessavoSecondServer[] = "127.0.0.1";
inline constexpr int TessavoServerPort = 6000;

// The server address: [ServerSet] ServerAddress of "Tessavo.ini" in folder, else the default.
QString ReaderServerAddress(const QString &folder);

// Points the SR library at ReaderServerAddress(folder), port 6000, and the second host, port 6000.
void ConfigureReaderServer(const QString &folder);

// The reader's device id, or the result text of the reader's code.
QString ReadDeviceId();

// Reads the card on the reader into card (texts decoded from GBK, photo as BMP bytes when the decoder
// reported success, else empty). False with the reader's result text in *message.
//
// The reader leaves the card's photo as "zp.wlt" in the current folder. It is moved at once into a
// private temporary folder, decoded there and removed with that folder, so no photo of a person stays
// behind; a "zp.wlt" left over from before the read is removed first, so it is never taken for this
// card's photo.
bool ReadCard(StoredCard *card, QString *message);
