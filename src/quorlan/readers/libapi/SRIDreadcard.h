#pragma once
// The SR ID-card reader library libSRIDreadcard.so and its photo decoder libWltRS.so. Programs link
// both at build time, so they do not start without them. Texts are single-byte, NUL-ended.

extern "C" {
// Fills a 118-byte buffer with the device id; 0 on success, otherwise a result code.
int getDeviceInfo(char *deviceId);
// Fills a 3638-byte card buffer (mode 15); 0 on success, otherwise a result code.
int readCard(char *cardBuffer, int mode);
// Points the library at its servers.
int setTheServer(const char *address, int port, const char *secondHost, int secondPort);
// Decodes a ".wlt" photo (mode 2) into a BMP file of the same name with ".bmp"; 1 on success.
int GetBmp(const char *wltPath, int mode);
}
